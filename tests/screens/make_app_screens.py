# Writes the expected dumps of the app_* screen tests, built from the editor's fixed layout
# (window rectangles, borders, texts and logical attributes), not from the editor's output.
# Run it after changing the layout: python3 tests/screens/make_app_screens.py
# (app_exit_save_question shows a loaded file and is kept as checked by hand.)
import os
OUT = os.path.dirname(os.path.abspath(__file__))
# Logical attribute -> (monochrome, colour), from the attribute table.
TABLE = {0: (0x07, 0x07), 1: (0x07, 0x17), 5: (0x0F, 0x71), 26: (0x0F, 0x1F), 28: (0x07, 0x02),
         33: (0x07, 0x07), 35: (0x0F, 0x0A), 40: (0x0F, 0x0F), 54: (0x0F, 0x2F), 55: (0x70, 0x30),
         68: (0x0F, 0x3F), 69: (0x70, 0x40), 82: (0x0F, 0x4F), 110: (0x0F, 0x6F), 111: (0x70, 0x70),
         112: (0x70, 0x71), 115: (0x70, 0x74)}

class Screen:
    def __init__(self):
        self.ch = [[' '] * 80 for _ in range(25)]
        self.at = [[0] * 80 for _ in range(25)]
        self.cursor = (25, 0); self.shape = 'line'; self.beeps = 0
    def put(self, r, c, text, a):
        for i, t in enumerate(text):
            self.ch[r][c + i] = t; self.at[r][c + i] = a
    def fill(self, r0, r1, c0, c1, a, t=' '):
        for r in range(r0, r1 + 1):
            for c in range(c0, c1 + 1):
                self.ch[r][c] = t; self.at[r][c] = a
    def frame(self, r0, r1, c0, c1, style, a, title=None):
        h, v, tl, tr, br, bl = style
        self.fill(r0, r1, c0, c1, a)
        for c in range(c0 + 1, c1):
            self.put(r0, c, h, a); self.put(r1, c, h, a)
        for r in range(r0 + 1, r1):
            self.put(r, c0, v, a); self.put(r, c1, v, a)
        self.put(r0, c0, tl, a); self.put(r0, c1, tr, a); self.put(r1, c1, br, a); self.put(r1, c0, bl, a)
        if title:
            self.put(r0, c0 + 1, title[:c1 - c0 - 1], a)
    def copy(self):
        s = Screen(); s.ch = [row[:] for row in self.ch]; s.at = [row[:] for row in self.at]
        s.cursor = self.cursor; s.shape = self.shape; s.beeps = self.beeps; return s
    def write(self, name, attrs=True, mono=False):
        with open(os.path.join(OUT, name + '.screen'), 'w', encoding='utf-8') as f:
            for row in self.ch:
                f.write(''.join(row) + '\n')
            f.write('cursor=%d,%d shape=%s beeps=%d\n' % (self.cursor[0], self.cursor[1], self.shape, self.beeps))
        if attrs:
            with open(os.path.join(OUT, name + '.attrs'), 'w') as f:
                for row in self.at:
                    f.write(''.join('%02X' % TABLE[a][0 if mono else 1] for a in row) + '\n')

DOUBLE = '═║╔╗╝╚'
SINGLE = '─│┌┐┘└'

def start_screen():
    s = Screen()
    s.fill(0, 0, 0, 79, 26)
    s.put(0, 0, ' Kiv', 26)
    s.put(0, 4, ' Шестнадцатиричное редактиpование  (Alt-H=помощь)', 1)
    s.fill(1, 3, 0, 79, 28)
    s.put(1, 1, 'Файл=', 28)
    s.put(3, 2, 'Адpес ш', 28)
    for i in range(16):
        s.put(3, 12 + 3 * i, ' %X ' % i, 28)
        s.put(3, 62 + i, '%X' % i, 28)
    s.fill(4, 23, 0, 79, 33)
    s.put(23, 1, ' Вставка ', 112)
    s.put(23, 12, '0', 111)
    s.put(23, 62, '0', 111)
    s.fill(24, 24, 0, 79, 28)
    s.put(24, 0, ' Блок:  адрес > 0000000  длина > 0000000   Карман: <>', 28)
    return s

def help_screen(under):
    s = under.copy()
    s.frame(0, 24, 0, 79, DOUBLE, 5, 'Помощь')
    panels = [
        (1, 9, 2, 44, 'Движение по файлу', 26, 14, [
            ('\u0020\u25c4\u2500/\u2500\u25ba \u2191/\u2193 ', 'влево/вправо  вверх/вниз'),
            (' Home/End  ', 'в начало/конец страницы'),
            (' PGUP/PGDN ', 'на страницу ввеpх/вниз'),
            ('^Home/^End ', 'в начало/конец файла'),
            ('  Alt-G    ', 'переход по адресу'),
            ('    F5     ', 'поиск данных'),
            (' Shift-F5  ', 'повторение поиска')]),
        (1, 15, 46, 78, 'Pабота с блоком', 68, 8, [
            (' F3  ', 'маркировка блока:'), ('', '1.включение режима'), ('', '          маркировки'),
            ('', '2.фиксация блока'), ('', '3.снятие отметки'), ('Alt-C', 'копирование блока'),
            ('Alt-I', 'вставка пустого блока'), ('Alt-W', 'вывод блока в файл'),
            ('Alt-R', 'ввод блока из файла'), ('Alt-P', 'вывод блока/файла на'),
            ('', '               печать'), (' Del ', 'удаление блока'), (' Ins ', 'вставка удал. блока')]),
        (11, 20, 2, 44, 'Упpавление', 110, 8, [
            ('Alt-H', 'получение данного текста(помощь)'), (' F2  ', 'смена текущего поля(шест./симв.)'),
            (' ^N  ', 'смена нумерации'), (' ^R  ', 'смена режима вставка/замена'),
            ('Alt-L', 'загрузка файла'), (' F6  ', 'загрузка предыдущего файла'),
            ('Alt-D', 'выход в DOS'), ('Alt-X', 'выход из редактора')]),
        (17, 22, 46, 78, 'Десятичное редактирование', 54, 8, [
            (' ^I ', 'режим int'), (' ^L ', 'режим long'), (' ^F ', 'режим float'), (' ^D ', 'режим double')]),
    ]
    for r0, r1, c0, c1, title, la, dcol, rows in panels:
        s.frame(r0, r1, c0, c1, SINGLE, 5, title)
        for i, (label, text) in enumerate(rows):
            s.put(r0 + 1 + i, c0 + 1 + 1, label, la)
            s.put(r0 + 1 + i, c0 + 1 + dcol, text, 115)
    s.put(23, 2, 'Нажмите любую клавишу.', 5)
    s.cursor = (25, 0)
    return s

def question(under, title, line0, line1, highlight=0, row0_at=None):
    s = under.copy()
    s.frame(8, 12, 25, 55, DOUBLE, 55, title)
    w = 29
    if row0_at is None:
        s.put(9, 26 + (w - len(line0)) // 2, line0, 55)
    else:
        s.put(9, 26 + row0_at, line0, 55)
    s.put(10, 26 + (w - len(line1)) // 2, line1, 55)
    s.put(11, 34, ' Да ', 82 if highlight == 0 else 55)
    s.put(11, 41, ' Нет ', 82 if highlight == 1 else 55)
    s.cursor = (25, 0)
    return s

def error_box(under, line0, line1='Опеpация игноpиpуется.'):
    s = under.copy()
    s.frame(8, 12, 20, 60, DOUBLE, 69, 'Ошибка')
    w = 39
    s.put(9, 21 + (w - len(line0)) // 2, line0, 69)
    s.put(10, 21 + (w - len(line1)) // 2, line1, 69)
    s.put(11, 21 + (w - 22) // 2, 'Нажмите любую клавишу.', 69)
    s.cursor = (25, 0)
    return s

def normal_screen():
    s = Screen(); s.cursor = (0, 0); s.shape = 'line'; return s

start = start_screen()
start.write('app_start')
start.write('app_start_mono', mono=True)
help_screen(start).write('app_help')
help_screen(start).write('app_help_mono', mono=True)
start.write('app_help_back')
q = question(start, 'Выход из pедактоpа', 'Вы хотите выйти', 'из pедактоpа?')
q.write('app_exit_question')
question(start, 'Выход из pедактоpа', 'Вы хотите выйти', 'из pедактоpа?', highlight=1).write('app_exit_question_right')
start.write('app_exit_no')
normal_screen().write('app_exit_yes')
question(start, 'Загpузка файла', '  Файл:  new.bin', ' не существует!  Создать ?', row0_at=0).write('app_create_question')
question(start, 'Загpузка файла', '  Файл:  README', ' не существует!  Создать ?', row0_at=0).write('app_create_no_extension', attrs=False)
error_box(start, 'Невеpная спецификация файла!').write('app_create_fails')
start.write('app_create_declined', attrs=False)
error_box(start, 'Нельзя создать рабочий файл !').write('app_no_pocket_box')
normal_screen().write('app_no_pocket_status', attrs=False)
s = start.copy(); s.beeps = 3; s.write('app_keys_without_file', attrs=False)
s = start.copy(); s.shape = 'block'; s.write('app_altl_esc', attrs=False)
s = start.copy()
s.fill(24, 24, 0, 79, 35)
s.put(24, 68, ' Esc=отмена ', 35)
prompt = ' Загpузка файла. Имя файла: '
s.put(24, 5, prompt, 35)
s.fill(24, 24, 5 + len(prompt), 5 + len(prompt) + 29, 40)
s.cursor = (24, 5 + len(prompt)); s.shape = 'line'
s.write('app_altl_prompt')
start.write('app_shell', attrs=False)
normal_screen().write('app_shell_exit', attrs=False)
normal_screen().write('app_exit_save', attrs=False)
normal_screen().write('app_exit_discard', attrs=False)
error_box(start, 'Нельзя создать рабочий файл !').write('app_load_fails_box', attrs=False)
s = start.copy(); s.beeps = 1; s.write('app_load_fails')

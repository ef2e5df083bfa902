# Helpers for terminal tests: the real editor in an 80x25 tmux pane, driven with real key
# sequences and read back with capture-pane. Sourced by tests/terminal/run; every test is a
# shell function test_NAME in one of the other *.sh files of this folder.
#
#   scratch                  make the scratch folder KT_DIR now (to put files there before start)
#   start [ARGS...]          start the editor in the scratch folder (made when missing), from a
#                            shell; relative names are in KT_DIR
#   send KEY...              tmux key names: Escape Enter Right F5 Home C-n M-h ...
#   send_text TEXT           literal text, UTF-8 (Cyrillic as typed)
#   wait_for TEXT [SECONDS]  until the screen shows TEXT (fails the test on time-out)
#   wait_gone TEXT [SECONDS] until the screen no longer shows TEXT
#   wait_screen FILE [SEC]   until the screen (text and colours) equals a snapshot
#   snapshot FILE            write the screen, text and colours, to FILE
#   screen                   print the screen's 25 lines
#   wait_line N TEXT [SEC]   until screen row N (0-24) contains TEXT
#   expect_line N TEXT       screen row N (0-24) contains TEXT
#   expect_line_is N TEXT    screen row N is exactly TEXT (trailing blanks ignored)
#   expect_screen_has TEXT   somewhere on the screen
#   start_changed            start on a.bin ("AAAA") and type 42 over its first byte
#   signal_editor SIG        send SIG to the editor in the pane
#   stop [STATUS]            wait for the editor to end, check its exit status (0 default),
#                            that the terminal was given back and no temporary file is left;
#                            KT_DIR stays until the test function returns
#   fail MESSAGE             record a failure (the test goes on; it fails at the end)
#
# Variables: KIV (the binary), KT_DIR (the scratch folder), KT_HERE (this folder),
# KT_TIMEOUT (default wait, 10 s),
# KT_ENV (array of NAME=VALUE for the editor's environment), KT_TERM (terminal type),
# KT_COLS and KT_ROWS (the pane's size, 80x25 unless set).

KT_TIMEOUT=${KT_TIMEOUT:-10}
KT_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
KT_SOCKET=""
KT_DIR=""
KT_FAILED=0
KT_NAME=${KT_NAME:-test}
KT_ENV=()
KT_STARTED=0
KT_PROMPT='kivsh$ '
KT_PROMPT_MARK='kivsh$'    # the prompt as capture-pane shows it (trailing blank cut)

kt_tmux() {
    tmux -L "$KT_SOCKET" "$@"
}

fail() {
    echo "$KT_NAME: $*"
    KT_FAILED=1
}

# Prints the screen, one line per row, trailing blanks removed.
screen() {
    kt_tmux capture-pane -p -t kt 2>/dev/null
}

# The screen with its colours and attributes, for exact comparisons.
snapshot() {
    kt_tmux capture-pane -p -e -t kt > "$1" 2>/dev/null
}

kt_show_screen() {
    echo "  screen:"
    screen | sed 's/^/  |/'
}

# Polls the screen every 50 ms until the condition command succeeds or the time is up.
kt_poll() {
    local seconds=$1; shift
    local tries=$((seconds * 20))
    while [ $tries -gt 0 ]; do
        if "$@"; then return 0; fi
        sleep 0.05
        tries=$((tries - 1))
    done
    "$@"
}

kt_screen_has() { screen | grep -qF -- "$1"; }
kt_screen_lacks() { ! screen | grep -qF -- "$1"; }
kt_screen_equals() { cmp -s "$1" <(kt_tmux capture-pane -p -e -t kt 2>/dev/null); }

wait_for() {
    if ! kt_poll "${2:-$KT_TIMEOUT}" kt_screen_has "$1"; then
        fail "timed out waiting for: $1"
        kt_show_screen
        return 1
    fi
}

wait_gone() {
    if ! kt_poll "${2:-$KT_TIMEOUT}" kt_screen_lacks "$1"; then
        fail "timed out waiting for this to go: $1"
        kt_show_screen
        return 1
    fi
}

wait_screen() {
    if ! kt_poll "${2:-$KT_TIMEOUT}" kt_screen_equals "$1"; then
        fail "screen does not come back to $(basename "$1")"
        diff <(sed 's/\x1b\[[0-9;]*m//g' "$1") <(screen) | sed 's/^/  /' | head -30
        return 1
    fi
}

expect_screen_has() {
    kt_screen_has "$1" || { fail "screen lacks: $1"; kt_show_screen; return 1; }
}

# Until screen row N (0-24) contains TEXT. (Used for every look at the screen after a key:
# the terminal may be caught halfway through drawing.)
kt_line_has() { screen | sed -n "$(($1 + 1))p" | grep -qF -- "$2"; }
wait_line() {
    local row=$1
    if ! kt_poll "${3:-$KT_TIMEOUT}" kt_line_has "$row" "$2"; then
        fail "row $row never showed '$2'"
        kt_show_screen
        return 1
    fi
}

expect_line() {
    local row
    row=$(screen | sed -n "$(($1 + 1))p")
    case "$row" in
        *"$2"*) return 0 ;;
    esac
    fail "row $1 is '$row', expected it to contain '$2'"
    return 1
}

expect_line_is() {
    local row want
    row=$(screen | sed -n "$(($1 + 1))p" | sed 's/ *$//')
    want=$(printf '%s' "$2" | sed 's/ *$//')
    [ "$row" = "$want" ] && return 0
    fail "row $1 is '$row', expected '$want'"
    return 1
}

send() {
    kt_tmux send-keys -t kt "$@"
}

send_text() {
    kt_tmux send-keys -t kt -l -- "$1"
}

# Starts a private tmux server with an 80x25 pane running a plain shell in a fresh scratch
# folder, then the editor from that shell, so that what the terminal looks like after the
# editor has ended can be checked.
scratch() {
    [ -n "$KT_DIR" ] || KT_DIR=$(mktemp -d)
}

start() {
    scratch
    KT_SOCKET="kiv-test-$$-$RANDOM"
    local term=${KT_TERM:-}
    if [ -z "$term" ]; then
        term=tmux-256color
        infocmp "$term" >/dev/null 2>&1 || term=xterm-256color
    fi
    # The shell: no start-up files, a known prompt, no history file.
    kt_tmux -u -f /dev/null new-session -d -s kt -x "${KT_COLS:-80}" -y "${KT_ROWS:-25}" -c "$KT_DIR" \
        "env TERM=$term LANG=C.UTF-8 LC_ALL=C.UTF-8 HISTFILE=/dev/null PS1='$KT_PROMPT' bash --norc --noprofile -i" ||
        { fail "tmux would not start"; return 1; }
    kt_tmux set-option -t kt status off >/dev/null
    kt_tmux set-option -g escape-time 0 >/dev/null
    KT_STARTED=1
    kt_poll 5 kt_screen_has "$KT_PROMPT_MARK" || { fail "the shell did not start"; kt_show_screen; return 1; }
    local command="stty -g > .stty-before; clear; "
    local assignment arg
    for assignment in "${KT_ENV[@]}"; do
        command+="$(printf '%q ' "$assignment")"
    done
    command+="$(printf '%q ' "$KIV")"
    for arg in "$@"; do
        command+="$(printf '%q ' "$arg")"
    done
    command+="; echo kiv-exit=\$?; stty -g > .stty-after"
    send_text "$command"
    send Enter
}

# The editor has ended with the expected status and left the terminal as it found it.
stop() {
    local want=${1:-0}
    if ! kt_poll "$KT_TIMEOUT" kt_screen_has "kiv-exit="; then
        fail "the editor did not end"
        kt_show_screen
        kt_stop_server
        return 1
    fi
    kt_poll 5 test -s "$KT_DIR/.stty-after"
    local got
    got=$(screen | sed -n 's/.*kiv-exit=\([0-9]*\).*/\1/p' | tail -1)
    [ "$got" = "$want" ] || fail "exit status $got, expected $want"
    # The alternate screen was left, the cursor is visible, the line settings are back.
    [ "$(kt_tmux display-message -p -t kt '#{alternate_on}')" = 0 ] ||
        fail "the alternate screen is still on"
    [ "$(kt_tmux display-message -p -t kt '#{cursor_flag}')" = 1 ] ||
        fail "the cursor is still hidden"
    if ! cmp -s "$KT_DIR/.stty-before" "$KT_DIR/.stty-after"; then
        fail "terminal settings not restored: $(cat "$KT_DIR/.stty-before") -> $(cat "$KT_DIR/.stty-after")"
    fi
    # The shell's screen came back: the prompt follows the status line (a moment later under
    # load).
    kt_poll 5 kt_prompt_back || { fail "no shell prompt after the editor"; kt_show_screen; }
    local left
    left=$(ls -A "$KT_DIR" | grep '^\$\$KV')
    [ -z "$left" ] || fail "temporary files left: $left"
    kt_stop_server
}

kt_prompt_back() { screen | grep -A1 'kiv-exit=' | grep -qF "$KT_PROMPT_MARK"; }

# Prints the process id of the editor running in the pane (the child of the pane's shell);
# prints nothing when there is none. Called as $(editor_pid), so the caller reports failures.
editor_pid() {
    local shell_pid
    shell_pid=$(kt_tmux display-message -p -t kt '#{pane_pid}')
    ps -o pid= --ppid "$shell_pid" | tr -d ' ' | head -1
}

# Starts the editor on a.bin holding "AAAA" and types 42 over its first byte ("BAAA" shown).
start_changed() {
    scratch
    printf 'AAAA' > "$KT_DIR/a.bin"
    start a.bin
    wait_for "Файл=" || return 1
    send_text "42"
    wait_for "BAAA"
}

# Sends a signal to the editor running in the pane; fails the test when there is none.
signal_editor() {
    local pid
    pid=$(editor_pid)
    [ -n "$pid" ] || { fail "no editor process"; return 1; }
    kill -"$1" "$pid"
}

# Ends the tmux server (and with it the editor, should it still run).
kt_stop_server() {
    if [ "$KT_STARTED" = 1 ]; then
        kt_tmux kill-server >/dev/null 2>&1
        KT_STARTED=0
    fi
}

# Ends the tmux server and removes the scratch folder; the runner calls it when a test ends,
# however it ends.
kt_finish() {
    kt_stop_server
    if [ -n "$KT_DIR" ] && [ -d "$KT_DIR" ]; then
        rm -rf "$KT_DIR"
    fi
    KT_DIR=""
}

# The style (colours and attributes) of the cell where TEXT first starts on screen row ROW,
# read from capture-pane's escape sequences: "fg=N bg=N flags" (empty when TEXT is absent).
style_of() {
    kt_tmux capture-pane -p -e -t kt 2>/dev/null | python3 -c '
import re, sys
row, text = int(sys.argv[1]), sys.argv[2]
lines = sys.stdin.read().split("\n")
if row >= len(lines):
    sys.exit(0)
cells, style = [], {"fg": "d", "bg": "d", "flags": set()}
def apply(params):
    p = [int(x) if x else 0 for x in params.split(";")] if params else [0]
    i = 0
    while i < len(p):
        n = p[i]
        if n == 0: style.update(fg="d", bg="d", flags=set())
        elif n in (38, 48) and i + 1 < len(p):
            key = "fg" if n == 38 else "bg"
            if p[i + 1] == 5 and i + 2 < len(p): style[key] = str(p[i + 2]); i += 2
            elif p[i + 1] == 2 and i + 4 < len(p): style[key] = "#%02x%02x%02x" % tuple(p[i + 2:i + 5]); i += 4
        elif 30 <= n <= 37: style["fg"] = str(n - 30)
        elif 90 <= n <= 97: style["fg"] = str(n - 90 + 8)
        elif n == 39: style["fg"] = "d"
        elif 40 <= n <= 47: style["bg"] = str(n - 40)
        elif 100 <= n <= 107: style["bg"] = str(n - 100 + 8)
        elif n == 49: style["bg"] = "d"
        elif n in (1, 2, 3, 4, 5, 7, 8, 9): style["flags"] = style["flags"] | {n}
        elif n in (22, 23, 24, 25, 27, 28, 29): style["flags"] = style["flags"] - {n - 20, 1 if n == 22 else n - 20}
        i += 1
line = lines[row]
for m in re.finditer(r"\x1b\[([0-9;]*)m|\x1b[^m]*m|(.)", line, re.S):
    if m.group(2) is not None:
        cells.append((m.group(2), "fg=%s bg=%s %s" % (style["fg"], style["bg"], ",".join(map(str, sorted(style["flags"]))))))
    elif m.group(1) is not None:
        apply(m.group(1))
plain = "".join(c for c, _ in cells)
at = plain.find(text)
if at >= 0:
    print(cells[at][1].strip())
' "$1" "$2"
}

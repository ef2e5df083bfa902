// The progress of a long scan on the message line, and Esc to stop it.
#include "platform/cp866.h"
#include "platform/platform.h"
#include "search/search.h"
#include "ui/ui.h"
#include "winlib/keys.h"
#include "winlib/window.h"

namespace {

constexpr uint32_t TICKS_PER_SECOND = 18;  // the tick counter runs at 18.2 a second
constexpr int PERCENT_COL = 1;

}  // namespace

void progress_begin(ScanProgress* p, const char* label) {
    p->label = label;
    p->start_tick = bios_tick_count();
    p->last_tick = p->start_tick;
    p->percent = -1;
}

bool progress_step(ScanProgress* p, uint64_t done, uint64_t total) {
    uint32_t now = bios_tick_count();
    // Short scans run without a word; a long one looks up once a tick, so that showing
    // and polling cost nothing next to the scan.
    if (now - p->start_tick < TICKS_PER_SECOND || now == p->last_tick) {
        return false;
    }
    p->last_tick = now;
    // done x 100 could pass 64 bits only for totals beyond 2^56.
    uint64_t hundredth = total / 100;
    int percent = total == 0 ? 100
                  : hundredth == 0
                      ? static_cast<int>(done * 100 / total)
                      : static_cast<int>(done / hundredth > 100 ? 100 : done / hundredth);
    if (p->percent < 0) {
        window_open(&app.message_line);
        window_write_at(0, -2, CP(" Esc=отмена "), &app.message_line);
    }
    if (percent != p->percent) {
        p->percent = percent;
        window_set_pos(0, PERCENT_COL, &app.message_line);
        window_printf(&app.message_line, CP("%s: просмотрено %3d%%"), p->label, percent);
    }
    // Esc stops the scan. Any other key stays waiting and acts once the scan is over (so an
    // Esc typed after it is seen only then); a paste or the mouse does nothing here.
    if (key_waiting() == KEY_ESC) {
        key_read();
        return true;
    }
    return false;
}

void progress_end(ScanProgress* p) {
    if (p->percent >= 0) {
        window_close(&app.message_line);
        p->percent = -1;
    }
}

// The crash journal of the open file (journal.h gives the format).
//
// An update is written whole into a spare file ("$$KVJ$$.nn.new") whose room was reserved
// ahead, synced, then renamed over the journal ("$$KVJ$$.nn"); a new spare is reserved at
// once for the next update. Both lie in the folder of the file's other temporary files. The files
// the pieces lie in are synced before the journal that names them. The journal is written at most
// about once a second while changes come in, a moment after the last one, whenever the caller asks
// (before the terminal is handed over, when a signal ends the editor), and before a page write-back
// overwrites bytes that the journal's pieces may name: so the files never hold bytes newer than the
// journal except appended ones no journaled piece names, and the journal always rebuilds one
// moment's content. It goes when the file is closed.
#include "store/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "store/history.h"
#include "store/internal.h"

namespace {

constexpr char MAGIC[8] = {'K', 'I', 'V', 'J', 'R', 'N', 'L', '3'};
constexpr char JOURNAL_PREFIX[] = "$$KVJ$$.";
constexpr char SPARE_SUFFIX[] = ".new";
constexpr int JOURNAL_NUMBERS = 99;
constexpr uint8_t REC_HEAD = 1;
constexpr uint8_t REC_PIECES = 2;
constexpr uint8_t REC_PAGE = 3;
constexpr uint8_t REC_END = 4;
constexpr uint8_t REC_WRITTEN = 5;
constexpr uint8_t REC_IN_PLACE = 6;
constexpr uint32_t DELAY_TICKS = 18;         // about one second of the tick counter
constexpr uint64_t RESERVE_EXTRA = 16384;    // room reserved beyond twice the image
constexpr uint64_t JOURNAL_MAX = 64u << 20;  // a larger file is no journal of this editor
constexpr size_t COPY_BUFFER = 65536;
constexpr int FAILURES_TOLD = 3;  // updates failed in a row before the user is told

// The figures of the store that move whenever the image of the content could (the change
// counter covers the list, the page's bytes and the write-backs), with the edited file's
// identity and time, which the image names too.
struct IdleKey {
    uint64_t changes;
    uint64_t page_base;
    uint32_t piece_generation;
    uint8_t slot;
    uint8_t page_dirty;
    uint16_t page_length;
    uint64_t length;
    uint64_t insert_end;
    uint64_t pocket_length;
    const FILE* pocket;
    struct stat edited;
    bool edited_is_link;
    // What the pieces read: the streams, the file they read (the edited file or its ".bak")
    // as last seen, and the name the image gives.
    const FILE* streams[3];
    uint8_t reading_backup;
    FileStamp stamp;
    std::string name;
    bool operator==(const IdleKey& other) const {
        for (int i = 0; i < 3; ++i) {
            if (streams[i] != other.streams[i]) {
                return false;
            }
        }
        if (reading_backup != other.reading_backup || stamp.device != other.stamp.device ||
            stamp.inode != other.stamp.inode || stamp.size != other.stamp.size ||
            stamp.mtime_sec != other.stamp.mtime_sec ||
            stamp.mtime_nsec != other.stamp.mtime_nsec || name != other.name) {
            return false;
        }
        return changes == other.changes && page_base == other.page_base &&
               piece_generation == other.piece_generation && slot == other.slot &&
               page_dirty == other.page_dirty && page_length == other.page_length &&
               length == other.length && insert_end == other.insert_end &&
               pocket_length == other.pocket_length && pocket == other.pocket &&
               edited.st_dev == other.edited.st_dev && edited.st_ino == other.edited.st_ino &&
               edited.st_size == other.edited.st_size &&
               edited.st_mtim.tv_sec == other.edited.st_mtim.tv_sec &&
               edited.st_mtim.tv_nsec == other.edited.st_mtim.tv_nsec &&
               edited.st_mode == other.edited.st_mode && edited_is_link == other.edited_is_link;
    }
};

// The figures now; false when the edited name could not be looked at (an I/O error).
bool take_idle_key(IdleKey* out) {
    IdleKey& key = *out;
    key = IdleKey{};
    const FileSlot* slot = store.current;
    key.changes = store.content_changes;
    key.page_base = slot->page_base;
    key.piece_generation = store.piece_generation;
    key.slot = store.current_slot;
    key.page_dirty = store.page_dirty;
    key.page_length = store.page_length;
    key.length = slot->length;
    key.insert_end = slot->insert_end;
    key.pocket_length = store.pocket_length;
    key.pocket = store.pocket_stream;
    key.streams[0] = slot->file_stream;
    key.streams[1] = slot->work_stream;
    key.streams[2] = slot->insert_stream;
    key.reading_backup = slot->reading_backup;
    key.stamp = slot->stamp;
    key.name = slot->name;
    struct stat link;
    bool looked = lstat(slot->name, &link) == 0;
    if (!looked && errno != ENOENT) {
        return false;
    }
    key.edited_is_link = looked && S_ISLNK(link.st_mode);
    if (stat(slot->name, &key.edited) != 0) {
        if (errno != ENOENT) {
            return false;
        }
        memset(&key.edited, 0, sizeof key.edited);
    }
    return true;
}

IdleKey idle_key() {
    IdleKey key{};
    (void)take_idle_key(&key);  // a failed look moves the key: the image is built
    return key;
}

struct JournalState {
    char name[PATH_MAX];       // the journal's name in the temporary folder, "" = none yet
    char spare[PATH_MAX + 8];  // its spare
    int spare_fd;              // the reserved spare, -1 when none
    int fd;                    // the journal on the disk, kept open for its lock; -1 when none
    bool written_valid;        // written holds the image of the journal on the disk
    std::vector<uint8_t> written;
    bool pending;  // the content differs from the journal since pending_since
    uint32_t pending_since;
    bool reservation_failed;  // the last reservation found no room
    bool warning_due;         // ... and the user has not been told yet
    bool failure_due;         // an update failed and the journal went: the user is to be told
    bool failure_told;        // ... which is done once a run
    int failures;             // updates that failed in a row
    // What of the work and insert streams is known to be on the disk: a stream is synced
    // again only after a write-back (which may touch either) or when its size changed.
    bool synced[2];
    int64_t synced_size[2];
    // What the journal on the disk reads from the temporary files: the insert file below
    // insert_size, the working copy inside the written ranges (the write-back check).
    uint64_t insert_size;
    std::vector<WrittenRange> written_ranges;
    uint8_t slot;  // the slot whose content the journal holds
    // What the idle check saw when it last found the content's image equal to the journal's:
    // while nothing of it moved, the image (a walk of every piece) is not built again.
    bool idle_same;
    IdleKey idle_key;
};

JournalState journal = {{0},    {0},   -1,    -1,    false, {}, false,
                        0,      false, false, false, false, 0,  {false, false},
                        {0, 0}, 0,     {},    0,     false, {}};

// True when the journal on the disk holds the current slot's content (not the other one's,
// which stays journaled while the other file is looked at unchanged).
bool journal_of_current() {
    return journal.written_valid && journal.slot == store.current_slot;
}

// --- CRC-32 (the common reflected polynomial 0xEDB88320) ---

uint32_t crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table[i] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

// --- writing an image ---

// Appends v as count little-endian bytes (one insertion: an image of many pieces is built
// in a few milliseconds).
void put_le(std::vector<uint8_t>* out, uint64_t v, int count) {
    uint8_t bytes[8];
    for (int i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    out->insert(out->end(), bytes, bytes + count);
}

void put_u8(std::vector<uint8_t>* out, uint8_t v) {
    out->push_back(v);
}

void put_u16(std::vector<uint8_t>* out, uint16_t v) {
    put_le(out, v, 2);
}

void put_u32(std::vector<uint8_t>* out, uint32_t v) {
    put_le(out, v, 4);
}

void put_u64(std::vector<uint8_t>* out, uint64_t v) {
    put_le(out, v, 8);
}

void put_str(std::vector<uint8_t>* out, const std::string& s) {
    put_u16(out, static_cast<uint16_t>(s.size()));
    out->insert(out->end(), s.begin(), s.end());
}

// Frames a record: length, type, payload, checksum of type and payload.
void put_record(std::vector<uint8_t>* out, uint8_t type, const std::vector<uint8_t>& payload) {
    out->reserve(out->size() + payload.size() + 9);
    put_u32(out, static_cast<uint32_t>(payload.size()));
    size_t start = out->size();
    out->push_back(type);
    out->insert(out->end(), payload.begin(), payload.end());
    put_u32(out, crc32(out->data() + start, out->size() - start));
}

// The identity of an open stream's file (its stdio buffer written out first).
bool stream_identity(FILE* stream, bool read_only, JournalStream* s) {
    // (The edited file's stream is only read: nothing of it waits in a buffer.)
    struct stat st;
    if (stream == nullptr || (!read_only && fflush(stream) != 0) ||
        fstat(fileno(stream), &st) != 0) {
        return false;
    }
    s->dev = st.st_dev;
    s->ino = st.st_ino;
    s->size = static_cast<uint64_t>(st.st_size);
    s->mtime_sec = st.st_mtim.tv_sec;
    s->mtime_nsec = st.st_mtim.tv_nsec;
    return true;
}

// The base name of a path (after its last '/').
const char* base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// True when the temporary name lies in folder (the part before its base name is folder).
bool in_folder(const char* name, const char* folder) {
    size_t n = static_cast<size_t>(base_name(name) - name);
    return n == strlen(folder) && strncmp(name, folder, n) == 0;
}

// True when the current slot holds something a crash would lose.
bool worth_keeping() {
    const FileSlot* slot = store.current;
    if (slot == nullptr || slot->pieces == nullptr || slot->name[0] == 0) {
        return false;
    }
    return (slot->flags & FLAG_MODIFIED) != 0;
}

// The journal lies with the current file's other temporary files: the folder of its insert
// file ("" for the current folder), into out (PATH_MAX bytes).
void journal_folder(char* out) {
    const char* insert = store.current->insert_name;
    const char* slash = insert != nullptr ? strrchr(insert, '/') : nullptr;
    snprintf(out, PATH_MAX, "%.*s", slash != nullptr ? static_cast<int>(slash - insert + 1) : 0,
             insert);
}

// Chooses the journal's number: the first under which neither it nor its spare exists.
bool choose_journal_name() {
    char folder[PATH_MAX];
    journal_folder(folder);
    for (int n = 0; n < JOURNAL_NUMBERS; ++n) {
        char name[sizeof journal.name];
        char spare[sizeof journal.spare];
        if (snprintf(name, sizeof name, "%s%s%02d", folder, JOURNAL_PREFIX, n) >=
            static_cast<int>(sizeof name)) {
            return false;
        }
        snprintf(spare, sizeof spare, "%s%s", name, SPARE_SUFFIX);
        struct stat st;
        if (lstat(name, &st) != 0 && errno == ENOENT && lstat(spare, &st) != 0 && errno == ENOENT) {
            snprintf(journal.name, sizeof journal.name, "%s", name);
            snprintf(journal.spare, sizeof journal.spare, "%s", spare);
            return true;
        }
    }
    return false;
}

// Room the next update may need: twice the image (the list may grow), a whole page, more.
uint64_t reserve_size(size_t image_size) {
    return 2 * image_size + store.page_capacity + RESERVE_EXTRA;
}

// Reserves want bytes for the spare beyond its end: true when they are there (or the file
// system keeps no reserve, and is not short of room for it either).
bool reserve_spare(uint64_t want) {
    bool short_of_room =
        platform.fake_disk_free >= 0 && static_cast<uint64_t>(platform.fake_disk_free) < want;
    if (!short_of_room) {
        int r = fallocate(journal.spare_fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(want));
        short_of_room = r != 0 && errno != EOPNOTSUPP && errno != ENOSYS;
    }
    return !short_of_room;
}

// Makes sure a spare file with room reserved for the next update exists. The room is held
// beyond the file's end (its size stays 0), so the update's writes cannot find the disk full.
// A failed reservation is remembered; the update is still tried when it comes.
bool ensure_spare(size_t image_size) {
    if (journal.spare_fd >= 0) {
        return true;
    }
    if (journal.name[0] == 0 && !choose_journal_name()) {
        return false;
    }
    int fd = open(journal.spare, O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        // No spare is no room reserved either: the user hears what a crash would lose.
        if (!journal.reservation_failed) {
            journal.warning_due = true;
        }
        journal.reservation_failed = true;
        return false;
    }
    // Locked while this run lives: a later start tells a journal of a run that is gone by its
    // free lock, and so never takes a live run's files for leftovers.
    (void)flock(fd, LOCK_EX | LOCK_NB);
    journal.spare_fd = fd;
    // Room for an update twice the size, else for one of the same size at least.
    bool short_of_room =
        !reserve_spare(reserve_size(image_size)) && !reserve_spare(image_size + RESERVE_EXTRA);
    if (short_of_room && !journal.reservation_failed) {
        journal.warning_due = true;
    }
    journal.reservation_failed = short_of_room;
    return true;
}

// Writes (or reads) count bytes from the start of a file; the bytes that moved.
size_t move_all(bool write, int fd, uint8_t* data, size_t count) {
    int error = 0;
    return fd_move_at(write, fd, 0, data, count, &error);
}

// Writes an image as the journal; true when it is on the disk under the journal's name.
// renamed: it took the journal's name (synced or not).
bool write_image(const std::vector<uint8_t>& image, bool* renamed) {
    *renamed = false;
    if (!ensure_spare(image.size())) {
        return false;
    }
    // The bytes the pieces name must be on the disk before the journal that names them.
    const FileSlot* slot = store.current;
    FILE* streams[2] = {slot->work_stream, slot->insert_stream};
    for (int i = 0; i < 2; ++i) {
        struct stat st;
        if (streams[i] == nullptr) {
            continue;
        }
        if (fflush(streams[i]) != 0 || fstat(fileno(streams[i]), &st) != 0) {
            clearerr(streams[i]);
            return false;
        }
        if (journal.synced[i] && journal.synced_size[i] == st.st_size) {
            continue;
        }
        if (fdatasync(fileno(streams[i])) != 0) {
            return false;
        }
        journal.synced[i] = true;
        journal.synced_size[i] = st.st_size;
    }
    size_t done =
        move_all(true, journal.spare_fd, const_cast<uint8_t*>(image.data()), image.size());
    // The room reserved beyond the image goes back before the spare becomes the journal: the
    // journal holds only its image, and the new spare reserves the room for the next one.
    bool ok = done == image.size() &&
              ftruncate(journal.spare_fd, static_cast<off_t>(image.size())) == 0 &&
              fsync(journal.spare_fd) == 0 && rename(journal.spare, journal.name) == 0;
    if (!ok) {
        close(journal.spare_fd);
        journal.spare_fd = -1;
        unlink(journal.spare);
        return false;
    }
    *renamed = true;
    // The spare is the journal now; its descriptor keeps the lock, the old one's goes.
    if (journal.fd >= 0) {
        close(journal.fd);
    }
    journal.fd = journal.spare_fd;
    journal.spare_fd = -1;
    journal.written_valid = true;
    // Until the folder is synced a crash may bring the previous journal back: the update
    // counts as failed (the journal under the name is this one all the same, and the next
    // update writes it again).
    bool durable = sync_directory_of(journal.name);
    if (durable) {
        journal.written = image;
    } else {
        journal.written.clear();
    }
    journal.idle_same = false;
    ensure_spare(image.size());  // the room for the next one
    return durable;
}

// --- reading ---

struct Reader {
    const uint8_t* p;
    size_t n;
    bool ok;
};

uint64_t get(Reader* r, int bytes) {
    if (r->n < static_cast<size_t>(bytes)) {
        r->ok = false;
        r->n = 0;
        return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        v |= static_cast<uint64_t>(r->p[i]) << (8 * i);
    }
    r->p += bytes;
    r->n -= static_cast<size_t>(bytes);
    return v;
}

std::string get_str(Reader* r) {
    size_t len = get(r, 2);
    if (r->n < len) {
        r->ok = false;
        r->n = 0;
        return std::string();
    }
    std::string s(reinterpret_cast<const char*>(r->p), len);
    r->p += len;
    r->n -= len;
    return s;
}

// True when name is a temporary name of the editor: stem ("$$KVW$$.") and two digits.
bool temp_name_with_stem(const std::string& name, const char* stem) {
    size_t n = strlen(stem);
    return name.size() == n + 2 && name.compare(0, n, stem) == 0 && name[n] >= '0' &&
           name[n] <= '9' && name[n + 1] >= '0' && name[n + 1] <= '9';
}

// The only names a journal's temporary files may have: the stream's own stem.
bool stream_name_fits(uint8_t id, uint8_t kind, const std::string& name) {
    switch (id) {
        case JOURNAL_STREAM_WORK:
            return kind == JOURNAL_KIND_TEMP && temp_name_with_stem(name, "$$KVW$$.");
        case JOURNAL_STREAM_INSERT:
            return kind == JOURNAL_KIND_TEMP && temp_name_with_stem(name, "$$KVI$$.");
        default:
            return (kind == JOURNAL_KIND_EDITED || kind == JOURNAL_KIND_BACKUP) && name.empty();
    }
}

bool parse_head(Reader* r, JournalInfo* info) {
    info->pid = static_cast<uint32_t>(get(r, 4));
    info->edited = get_str(r);
    info->edited_was_link = (get(r, 1) & 1) != 0;
    info->edited_dev = get(r, 8);
    info->edited_ino = get(r, 8);
    info->edited_size = get(r, 8);
    info->edited_mtime_sec = static_cast<int64_t>(get(r, 8));
    info->edited_mtime_nsec = static_cast<int64_t>(get(r, 8));
    int streams = static_cast<int>(get(r, 1));
    for (int i = 0; i < streams && r->ok; ++i) {
        int id = static_cast<int>(get(r, 1));
        if (id >= JOURNAL_STREAMS) {
            return false;
        }
        JournalStream* s = &info->streams[id];
        if (s->present) {
            return false;
        }
        s->present = true;
        s->kind = static_cast<uint8_t>(get(r, 1));
        s->disposable = s->kind == JOURNAL_KIND_TEMP;
        s->path = get_str(r);
        s->dev = get(r, 8);
        s->ino = get(r, 8);
        s->size = get(r, 8);
        s->mtime_sec = static_cast<int64_t>(get(r, 8));
        s->mtime_nsec = static_cast<int64_t>(get(r, 8));
        if (r->ok && !stream_name_fits(static_cast<uint8_t>(id), s->kind, s->path)) {
            return false;  // a name the editor never gives its own files
        }
    }
    int others = static_cast<int>(get(r, 1));
    for (int i = 0; i < others && r->ok; ++i) {
        JournalOther other;
        other.name = get_str(r);
        other.dev = get(r, 8);
        other.ino = get(r, 8);
        if (r->ok && !temp_name_with_stem(other.name, "$$KVP$$.")) {
            return false;
        }
        info->others.push_back(other);
    }
    // The edited path is whole, as the writer completed it.
    return r->ok && r->n == 0 && !info->edited.empty() && info->edited[0] == '/';
}

bool parse_pieces(Reader* r, JournalInfo* info) {
    info->length = get(r, 8);
    uint32_t count = static_cast<uint32_t>(get(r, 4));
    if (!r->ok || count > r->n / 17) {
        return false;
    }
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        JournalPiece piece;
        piece.stream = static_cast<uint8_t>(get(r, 1));
        piece.offset = get(r, 8);
        piece.length = get(r, 8);
        if (piece.stream >= JOURNAL_STREAMS || !info->streams[piece.stream].present ||
            piece.offset + piece.length < piece.offset ||
            piece.offset + piece.length > info->streams[piece.stream].size) {
            return false;
        }
        sum += piece.length;
        info->pieces.push_back(piece);
    }
    return r->ok && r->n == 0 && sum == info->length;
}

bool parse_written(Reader* r, JournalInfo* info) {
    uint32_t count = static_cast<uint32_t>(get(r, 4));
    if (!r->ok || count > r->n / 16) {
        return false;
    }
    const JournalStream& work = info->streams[JOURNAL_STREAM_WORK];
    for (uint32_t i = 0; i < count; ++i) {
        WrittenRange range;
        range.start = get(r, 8);
        range.end = get(r, 8);
        // Sorted and disjoint, and inside the working copy as the journal saw it.
        if (range.start >= range.end || !work.present || range.end > work.size ||
            (!info->written.empty() && info->written.back().end > range.start)) {
            return false;
        }
        info->written.push_back(range);
    }
    return r->ok && r->n == 0;
}

bool parse_page(Reader* r, JournalInfo* info) {
    info->page_address = get(r, 8);
    uint32_t count = static_cast<uint32_t>(get(r, 4));
    if (!r->ok || count != r->n || info->page_address > info->length ||
        count > info->length - info->page_address) {
        return false;
    }
    info->page.assign(r->p, r->p + count);
    return true;
}

bool parse_in_place(Reader* r, JournalInfo* info) {
    JournalInPlace& p = info->in_place;
    p.dev = get(r, 8);
    p.ino = get(r, 8);
    p.length = get(r, 8);
    p.phase = static_cast<uint32_t>(get(r, 4));
    uint32_t n = static_cast<uint32_t>(get(r, 4));
    if (!r->ok || p.phase > n) {
        return false;
    }
    for (uint32_t i = 0; i < n && r->ok; ++i) {
        JournalInPlaceWrite w;
        w.offset = get(r, 8);
        w.source = static_cast<uint8_t>(get(r, 1));
        if (w.source == IN_PLACE_BYTES) {
            size_t count = get(r, 4);
            if (!r->ok || r->n < count) {
                return false;
            }
            w.bytes.assign(r->p, r->p + count);
            r->p += count;
            r->n -= count;
            w.length = count;
        } else {
            w.from = get(r, 8);
            w.length = get(r, 8);
        }
        // Inside the largest file; the temporary files' bytes inside them as the journal saw
        // them.
        const JournalStream* stream =
            w.source == IN_PLACE_WORK     ? &info->streams[JOURNAL_STREAM_WORK]
            : w.source == IN_PLACE_INSERT ? &info->streams[JOURNAL_STREAM_INSERT]
                                          : nullptr;
        bool fits = w.source <= IN_PLACE_INSERT && w.length <= FILE_LENGTH_MAX &&
                    w.offset <= FILE_LENGTH_MAX - w.length &&
                    w.from <= FILE_LENGTH_MAX - w.length &&
                    (stream == nullptr || (stream->present && w.from + w.length <= stream->size));
        if (!r->ok || !fits) {
            return false;
        }
        p.writes.push_back(std::move(w));
    }
    p.present = r->ok && r->n == 0 && p.length <= FILE_LENGTH_MAX;
    return p.present;
}

// The folder part of a path with its trailing '/' ("" for a bare name), and the base name.
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Opens the journal's folder and checks that it is still the folder it was read in; -1
// otherwise.
int open_journal_folder(const JournalInfo& info) {
    const char* folder = info.folder.empty() ? "." : info.folder.c_str();
    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (dir >= 0 &&
        (fstat(dir, &st) != 0 || st.st_dev != info.folder_dev || st.st_ino != info.folder_ino)) {
        close(dir);
        dir = -1;
    }
    return dir;
}

// True when an open file is one of this user's own that nobody else may write: the only
// files of a shared folder the editor takes for its own.
bool own_private_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// True when a failed look at a journal says nothing about it (an I/O error, no memory ...),
// false when the journal is gone or refused (a link, a file the user may not read).
bool unreadable_errno(int error) {
    return error != ENOENT && error != ELOOP && error != EACCES && error != EPERM &&
           error != ENOTDIR;
}

// Reads the whole journal (at most JOURNAL_MAX bytes) when it is a file to trust, noting its
// folder, its identity, its last update and whether its writer still holds its lock.
bool read_trusted(const char* path, JournalInfo* info, std::vector<uint8_t>* out) {
    info->folder = folder_of(path);
    info->journal_dev = 0;  // set below; the folder is checked first
    const char* folder = info->folder.empty() ? "." : info->folder.c_str();
    struct stat dir_st;
    if (stat(folder, &dir_st) != 0) {
        info->unreadable = unreadable_errno(errno);
        return false;
    }
    info->folder_dev = dir_st.st_dev;
    info->folder_ino = dir_st.st_ino;
    int dir = open_journal_folder(*info);
    if (dir < 0) {
        info->unreadable = unreadable_errno(errno);
        return false;
    }
    int fd = openat(dir, base_name(path), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int error = errno;
    close(dir);
    if (fd < 0) {
        info->unreadable = unreadable_errno(error);
        return false;
    }
    struct stat st;
    bool looked = fstat(fd, &st) == 0;
    bool ok = looked && own_private_file(st) && static_cast<uint64_t>(st.st_size) <= JOURNAL_MAX;
    info->unreadable = !looked;
    if (ok) {
        info->journal_dev = st.st_dev;
        info->journal_ino = st.st_ino;
        info->updated = st.st_mtim.tv_sec;
        // The writer holds its journal locked while it runs (this run's own one too).
        info->writer_alive = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        out->resize(static_cast<size_t>(st.st_size));
        // A read that fails part-way is no journal cut short: it tells nothing.
        size_t got = move_all(false, fd, out->data(), out->size());
        ok = got == out->size();
        info->unreadable = !ok;
    }
    close(fd);
    return ok;
}

bool is_journal_name(const char* name) {
    size_t prefix = sizeof JOURNAL_PREFIX - 1;
    return strncmp(name, JOURNAL_PREFIX, prefix) == 0 && strlen(name) == prefix + 2 &&
           name[prefix] >= '0' && name[prefix] <= '9' && name[prefix + 1] >= '0' &&
           name[prefix + 1] <= '9';
}

// Opens the edited file under its name as the journal allows: the last link followed only
// when the name was a link when the journal was written. -1 with errno otherwise.
int open_edited(const JournalInfo& info) {
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (info.edited_was_link ? 0 : O_NOFOLLOW);
    return open(info.edited.c_str(), flags);
}

// True when an open file is the one a stream record saw: device and inode; the temporary
// files only grow after the journal saw them, the edited file (or its ".bak") must be exactly
// as it was (another program's change makes its bytes others).
bool same_stream_file(int fd, const JournalStream& s) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != s.dev || st.st_ino != s.ino ||
        static_cast<uint64_t>(st.st_size) < s.size) {
        return false;
    }
    if (s.kind == JOURNAL_KIND_TEMP) {
        return own_private_file(st);
    }
    return static_cast<uint64_t>(st.st_size) == s.size && st.st_mtim.tv_sec == s.mtime_sec &&
           st.st_mtim.tv_nsec == s.mtime_nsec;
}

// Opens a stream's file for the rebuild and checks that it is the file the journal saw: a
// temporary file by its base name in the journal's folder; the file of the edited file's
// pieces under the edited name or as its ".bak" (where a save that replaced the file leaves
// the old one). -1 when none is (errno ESTALE when a file is there but not that one).
int open_stream_file(const JournalInfo& info, const JournalStream& s) {
    int fd = -1;
    if (s.kind == JOURNAL_KIND_TEMP) {
        int dir = open_journal_folder(info);
        if (dir >= 0) {
            fd = openat(dir, s.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            close(dir);
        }
        if (fd >= 0 && !same_stream_file(fd, s)) {
            close(fd);
            fd = -1;
            errno = ESTALE;
        }
        return fd;
    }
    // The edited name first, then the ".bak" beside the file a save replaces.
    fd = open_edited(info);
    if (fd >= 0 && same_stream_file(fd, s)) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    char target[PATH_MAX];
    char backup[PATH_MAX];
    char name_part[NAME_MAX_LEN + 1];
    if (info.edited_was_link) {
        save_target_path(info.edited.c_str(), target);
    } else {
        snprintf(target, sizeof target, "%s", info.edited.c_str());
    }
    backup_path_of(target, backup, name_part);
    if (strcmp(backup, target) != 0) {
        fd = open(backup, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && same_stream_file(fd, s)) {
            return fd;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    // A save killed before the old file's second name became the ".bak" left it under that
    // name ("NAME.kiv-bak", numbered when it was taken).
    constexpr int SECOND_NAMES = 10;
    for (int n = 0; n < SECOND_NAMES; ++n) {
        if (!derived_name(target, ".kiv-bak", n, true, backup)) {
            break;
        }
        fd = open(backup, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && same_stream_file(fd, s)) {
            return fd;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    errno = ESTALE;
    return -1;
}

// Reads count bytes at offset of fd whole; false on an error or an early end.
bool read_exactly(int fd, uint64_t offset, uint8_t* data, size_t count) {
    int error = 0;
    return fd_move_at(false, fd, offset, data, count, &error) == count;
}

}  // namespace

void temp_folder_path(const char* name, char* out) {
    char cwd[PATH_MAX];
    if (name[0] == '/' || getcwd(cwd, sizeof cwd) == nullptr) {
        snprintf(out, PATH_MAX, "%s", name);
        return;
    }
    join_path(cwd, name, out);  // a folder named relatively too: the journal outlives the cwd
}

void current_dir_path(const char* name, char* out) {
    char cwd[PATH_MAX];
    if (strchr(name, '/') != nullptr || getcwd(cwd, sizeof cwd) == nullptr) {
        snprintf(out, PATH_MAX, "%s", name);
        return;
    }
    join_path(cwd, name, out);
}

void join_path(const char* folder, const char* name, char* out) {
    size_t n = strlen(folder);
    bool slash = n > 0 && folder[n - 1] == '/';
    size_t total = n + (slash ? 0 : 1) + strlen(name);
    if (total >= PATH_MAX) {
        snprintf(out, PATH_MAX, "%s", name);
        return;
    }
    memcpy(out, folder, n);
    if (!slash) {
        out[n++] = '/';
    }
    memcpy(out + n, name, strlen(name) + 1);
}

namespace {

// The piece record's payload: the length, then every piece as it lies on the disk. False when
// a piece lies in a stream the journal cannot name, or bytes of the file's pieces are held in
// memory only (for lack of room on the disk).
bool put_stored_pieces(const FileSlot* slot, std::vector<uint8_t>* payload) {
    payload->clear();
    std::vector<StoredPart> parts;
    for (const Piece* p = slot->pieces; p != nullptr; p = p->next) {
        int id = piece_stream_id(slot, p->stream);
        if (id < 0) {
            return false;
        }
        if (id != STREAM_FILE) {
            parts.push_back(StoredPart{static_cast<uint8_t>(id), p->offset, p->length});
        } else if (!file_piece_parts(p->offset, p->length, &parts)) {
            return false;
        } else if (p->length == 0) {
            parts.push_back(StoredPart{STREAM_FILE, p->offset, 0});
        }
    }
    put_u64(payload, slot->length);
    put_u32(payload, static_cast<uint32_t>(parts.size()));
    payload->reserve(payload->size() + 17 * parts.size());
    for (const StoredPart& part : parts) {
        uint8_t bytes[17];
        bytes[0] = part.stream;
        for (int i = 0; i < 8; ++i) {
            bytes[1 + i] = static_cast<uint8_t>(part.offset >> (8 * i));
            bytes[9 + i] = static_cast<uint8_t>(part.length >> (8 * i));
        }
        payload->insert(payload->end(), bytes, bytes + sizeof bytes);
    }
    return true;
}

// The record of a save into the file itself (journal.h gives its layout).
void put_in_place_record(std::vector<uint8_t>* out, const JournalInPlace& record) {
    std::vector<uint8_t> payload;
    put_u64(&payload, record.dev);
    put_u64(&payload, record.ino);
    put_u64(&payload, record.length);
    size_t n = record.writes.size();
    put_u32(&payload, static_cast<uint32_t>(std::min<size_t>(record.phase, n)));
    put_u32(&payload, static_cast<uint32_t>(n));
    for (const JournalInPlaceWrite& w : record.writes) {
        put_u64(&payload, w.offset);
        put_u8(&payload, w.source);
        if (w.source == IN_PLACE_BYTES) {
            put_u32(&payload, static_cast<uint32_t>(w.bytes.size()));
            payload.insert(payload.end(), w.bytes.begin(), w.bytes.end());
        } else {
            put_u64(&payload, w.from);
            put_u64(&payload, w.length);
        }
    }
    put_record(out, REC_IN_PLACE, payload);
}

// journal_image, also giving the insert file's size it names.
bool make_image(std::vector<uint8_t>* out, uint64_t* last_insert_size) {
    out->clear();
    if (!worth_keeping()) {
        return false;
    }
    const FileSlot* slot = store.current;
    std::vector<uint8_t> payload;

    // The head: who wrote it, the edited file, the streams' files, the other temporaries.
    put_u32(&payload, static_cast<uint32_t>(getpid()));
    char edited_path[PATH_MAX];
    temp_folder_path(slot->name, edited_path);  // whole, as the next start compares it
    put_str(&payload, edited_path);
    struct stat edited;
    struct stat link;
    bool looked = lstat(slot->name, &link) == 0;
    if (!looked && errno != ENOENT) {
        return false;  // an I/O error: no journal on a guess
    }
    bool was_link = looked && S_ISLNK(link.st_mode);
    put_u8(&payload, was_link ? 1 : 0);
    if (stat(slot->name, &edited) != 0) {
        if (errno != ENOENT) {
            return false;  // an I/O error: no journal on a guess
        }
        memset(&edited, 0, sizeof edited);  // moved away or deleted by another program
    }
    put_u64(&payload, edited.st_dev);
    put_u64(&payload, edited.st_ino);
    put_u64(&payload, static_cast<uint64_t>(edited.st_size));
    put_u64(&payload, static_cast<uint64_t>(edited.st_mtim.tv_sec));
    put_u64(&payload, static_cast<uint64_t>(edited.st_mtim.tv_nsec));
    // The streams: the sparse working copy and the insert file (temporary, they only grow,
    // named by their base names: they lie in the journal's folder), and the file the
    // STREAM_FILE pieces read (the edited file, or the ".bak" copy a save moved them to),
    // which must be found exactly as it is now.
    char folder[PATH_MAX];
    journal_folder(folder);
    struct {
        FILE* stream;
        const char* name;
        uint8_t id;
        uint8_t kind;
    } streams[JOURNAL_STREAMS] = {
        {slot->work_stream, slot->work_name, JOURNAL_STREAM_WORK, JOURNAL_KIND_TEMP},
        {slot->insert_stream, slot->insert_name, JOURNAL_STREAM_INSERT, JOURNAL_KIND_TEMP},
        {slot->file_stream, "", JOURNAL_STREAM_FILE,
         slot->reading_backup ? JOURNAL_KIND_BACKUP : JOURNAL_KIND_EDITED},
    };
    uint8_t count = 0;
    for (const auto& s : streams) {
        count = static_cast<uint8_t>(count + (s.stream != nullptr ? 1 : 0));
    }
    put_u8(&payload, count);
    uint64_t insert_size = 0;
    for (const auto& s : streams) {
        if (s.stream == nullptr) {
            continue;
        }
        JournalStream id;
        bool temp = s.kind == JOURNAL_KIND_TEMP;
        if (!stream_identity(s.stream, !temp, &id) || (temp && !in_folder(s.name, folder))) {
            out->clear();
            return false;
        }
        if (s.id == JOURNAL_STREAM_INSERT) {
            // The pieces read the insert file below insert_end; bytes past it are what a copy
            // that failed part-way left, which the next copy to the file's end cuts away. The
            // journal needs none of them, so the file it saw is one of at least insert_end.
            id.size = std::min(id.size, slot->insert_end);
            insert_size = id.size;
        }
        put_u8(&payload, s.id);
        put_u8(&payload, s.kind);
        put_str(&payload, temp ? base_name(s.name) : "");
        put_u64(&payload, id.dev);
        put_u64(&payload, id.ino);
        put_u64(&payload, id.size);
        put_u64(&payload, static_cast<uint64_t>(id.mtime_sec));
        put_u64(&payload, static_cast<uint64_t>(id.mtime_nsec));
    }
    // The pocket, when it lies in the same folder (elsewhere a discard could not check it).
    struct stat pocket;
    bool pocket_named = store.pocket_stream != nullptr && store.pocket_name != nullptr &&
                        in_folder(store.pocket_name, folder);
    if (pocket_named && fstat(fileno(store.pocket_stream), &pocket) != 0) {
        out->clear();
        return false;  // an I/O error: no journal on a guess
    }
    if (pocket_named) {
        put_u8(&payload, 1);
        put_str(&payload, base_name(store.pocket_name));
        put_u64(&payload, pocket.st_dev);
        put_u64(&payload, pocket.st_ino);
    } else {
        put_u8(&payload, 0);
    }
    out->insert(out->end(), MAGIC, MAGIC + sizeof MAGIC);
    put_record(out, REC_HEAD, payload);

    // The pieces, each with its stream's id; the parts of the file's pieces set aside into
    // the insert file (aside.cpp) are named as pieces of the insert file.
    if (!put_stored_pieces(slot, &payload)) {
        out->clear();
        return false;
    }
    put_record(out, REC_PIECES, payload);

    // The file offsets whose bytes the pieces of the file read from the working copy.
    payload.clear();
    std::vector<WrittenRange> in_work;
    written_in_work_file(&in_work);
    put_u32(&payload, static_cast<uint32_t>(in_work.size()));
    for (const WrittenRange& range : in_work) {
        put_u64(&payload, range.start);
        put_u64(&payload, range.end);
    }
    put_record(out, REC_WRITTEN, payload);
    if (last_insert_size != nullptr) {
        *last_insert_size = insert_size;
    }

    // The page's bytes that were not written back.
    payload.clear();
    uint32_t from = 0;
    uint32_t to = 0;
    // (A page whose read failed holds zeros, not the content: none of it is journaled, as none
    // of it is ever written back.)
    if (store.page_dirty && !store.page_unreadable && store.page_buffer != nullptr) {
        bool span = store.dirty_high > store.dirty_low && store.dirty_high <= store.page_length;
        from = span ? store.dirty_low : 0;
        to = span ? store.dirty_high : store.page_length;
    }
    put_u64(&payload, static_cast<uint64_t>(slot->page_base) + from);
    put_u32(&payload, to - from);
    if (to > from) {
        payload.insert(payload.end(), store.page_buffer + from, store.page_buffer + to);
    }
    put_record(out, REC_PAGE, payload);
    if (journal_in_place.present) {
        put_in_place_record(out, journal_in_place);
    }
    put_record(out, REC_END, std::vector<uint8_t>());
    return true;
}

// Removes the journal on the disk (the spare stays for the next one) and syncs its folder.
void remove_journal_file() {
    unlink(journal.name);
    (void)sync_directory_of(journal.name);
    if (journal.fd >= 0) {
        close(journal.fd);
        journal.fd = -1;
    }
    journal.written_valid = false;
    journal.written.clear();
    journal.idle_same = false;
}

}  // namespace

bool journal_can_name_content() {
    std::vector<uint8_t> payload;
    return worth_keeping() && put_stored_pieces(store.current, &payload);
}

bool journal_image(std::vector<uint8_t>* out) {
    return make_image(out, nullptr);
}

JournalInPlace journal_in_place;

void journal_reset() {
    if (journal.spare_fd >= 0) {
        close(journal.spare_fd);
    }
    if (journal.fd >= 0) {
        close(journal.fd);
    }
    journal.fd = -1;
    journal.name[0] = 0;
    journal.spare[0] = 0;
    journal.spare_fd = -1;
    journal.written_valid = false;
    journal.written.clear();
    journal.idle_same = false;
    journal.pending = false;
    journal.reservation_failed = false;
    journal.warning_due = false;
    journal.failure_due = false;
    journal.failure_told = false;
    journal.failures = 0;
    journal.synced[0] = journal.synced[1] = false;
    journal.insert_size = 0;
    journal.written_ranges.clear();
    journal_in_place = JournalInPlace();
}

bool journal_update() {
    // While nothing the image names has moved since the journal on the disk was written or
    // found equal to the content, it still holds the content: a hand-over with nothing
    // changed walks no pieces.
    // (A save into the file itself journals its writes, which the figures do not cover.)
    IdleKey key{};
    bool keyed = !journal_in_place.present && worth_keeping();
    if (keyed && !take_idle_key(&key)) {
        return 0;  // an I/O error, as the image would meet
    }
    if (keyed && journal_of_current() && journal.idle_same && key == journal.idle_key) {
        journal.pending = false;
        return 1;
    }
    std::vector<uint8_t> image;
    uint64_t insert_size = 0;
    if (!make_image(&image, &insert_size)) {
        if (worth_keeping()) {
            return 0;
        }
        // Nothing unsaved any more (every change undone): a journal left would offer a stale
        // content at the next start.
        if (journal_of_current()) {
            remove_journal_file();
        }
        journal.pending = false;
        return 1;
    }
    journal.pending = false;
    if (journal.written_valid && image == journal.written) {
        journal.idle_same = keyed && journal_of_current();
        journal.idle_key = key;
        return 1;
    }
    bool renamed = false;
    bool ok = write_image(image, &renamed);
    if (renamed) {
        // What the journal under the name reads (for the write-back check).
        const FileSlot* slot = store.current;
        journal.insert_size = insert_size;
        journal.written_ranges.assign(slot->written, slot->written + slot->written_count);
        journal.slot = store.current_slot;
    }
    if (!ok) {
        // The journal on the disk is still a whole earlier moment; when the updates keep
        // failing the user hears that a crash would lose what came after it.
        if (++journal.failures >= FAILURES_TOLD && !journal.failure_told) {
            journal.failure_due = true;
        }
        return 0;
    }
    journal.failures = 0;
    journal.idle_same = keyed;
    journal.idle_key = key;
    return 1;
}

namespace {

// True when writing the dirty part of the page back would change bytes the journal on the
// disk reads: bytes of the insert file it names (below the size it saw), or working-copy
// bytes inside the written ranges it names. Everything else a write-back writes is new to
// the journal: file offsets it reads from the edited file itself.
bool write_back_touches_journal() {
    const FileSlot* slot = store.current;
    uint32_t from = 0;
    uint32_t to = store.page_length;
    if (store.dirty_high > store.dirty_low && store.dirty_high <= store.page_length) {
        from = store.dirty_low;
        to = store.dirty_high;
    }
    uint64_t offset = 0;
    const Piece* p = find_piece(slot->page_base + from, &offset);
    uint64_t done = from;
    for (; done < to && p != nullptr; p = p->next, offset = 0) {
        uint64_t count = p->length - offset < to - done ? p->length - offset : to - done;
        uint64_t start = p->offset + offset;
        uint64_t end = start + count;
        if (count > 0 && p->stream == slot->insert_stream && start < journal.insert_size) {
            return true;
        }
        if (count > 0 && p->stream == slot->file_stream) {
            for (const WrittenRange& r : journal.written_ranges) {
                if (r.start < end && start < r.end) {
                    return true;
                }
            }
        }
        done += count;
    }
    return done < to;  // the page past the list (a broken invariant): be safe
}

}  // namespace

bool journal_before_write_back() {
    // A page write-back changes bytes in place, and a journal that reads them would then
    // rebuild a mixture of two moments. With the sparse working copy that happens only when
    // the page lies over bytes the journal takes from a temporary file (written back before,
    // or inserted); a first write-back over the file's own bytes goes to offsets the journal
    // still reads from the file, so the journal stays whole without an update (and without
    // its fsyncs, which a key-by-key edit would otherwise pay at every page move).
    bool ok = true;
    if (journal_of_current() && store.page_dirty && write_back_touches_journal() &&
        !journal_update()) {
        // The journal on the disk reads the bytes about to change: it goes, so that it never
        // rebuilds a content of no moment. A crash now loses the changes (the user is told
        // once); the next update that succeeds writes a whole journal again. A journal that
        // cannot even be removed holds the write-back back.
        ok = journal_drop_stale();
    }
    journal.synced[0] = journal.synced[1] = false;  // the write-back may touch either
    return ok;
}

bool journal_drop_stale(bool tell) {
    if (!journal.written_valid) {
        return true;
    }
    if (unlink(journal.name) != 0 && errno != ENOENT) {
        return false;
    }
    (void)sync_directory_of(journal.name);  // a broken folder cannot be helped here
    journal.written_valid = false;
    journal.written.clear();
    journal.insert_size = 0;
    journal.written_ranges.clear();
    if (tell && !journal.failure_told) {
        journal.failure_due = true;
    }
    return true;
}

void journal_handover() {
    (void)journal_update();  // best effort: the other program runs all the same
}

void journal_idle() {
    if (!worth_keeping()) {
        if (journal_of_current()) {
            (void)journal_update();  // takes the journal of a content no longer changed away
        }
        journal.pending = false;
        return;
    }
    uint32_t now = bios_tick_count();
    if (!journal.pending) {
        IdleKey key = idle_key();
        if (journal.idle_same && journal.written_valid && key == journal.idle_key) {
            return;  // nothing moved since the image was found the journal's
        }
        std::vector<uint8_t> image;
        if (!journal_image(&image)) {
            return;
        }
        if (journal.written_valid && image == journal.written) {
            journal.idle_same = true;
            journal.idle_key = key;
            return;
        }
        journal.idle_same = false;
        journal.pending = true;
        journal.pending_since = now;
        // The room is reserved at the first change, well before the first update.
        ensure_spare(image.size());
        return;
    }
    // The update waits for a pause: the delay passed and no key waiting. A script always
    // has its next key at hand, so its run is never paused (a virtual tick passes at every
    // reading of the clock, which would otherwise sync the journal every few keys); the
    // hand-overs, the write-backs and the signals still write it.
    if (now - journal.pending_since >= DELAY_TICKS && !bios_key_ready()) {
        (void)journal_update();  // one that failed is tried again at a later wait
    }
}

bool journal_forget() {
    if (journal.spare_fd >= 0) {
        close(journal.spare_fd);
        journal.spare_fd = -1;
    }
    bool gone = true;
    if (journal.name[0] != 0) {
        unlink(journal.spare);
        bool was_written = journal.fd >= 0 || journal.written_valid;
        gone = unlink(journal.name) == 0 || errno == ENOENT;
        // Gone for good before whoever called this goes on (a save reports done after it):
        // a journal that came back after a power cut would offer the old content again.
        if (was_written && gone) {
            (void)sync_directory_of(journal.name);
        }
    }
    journal_reset();
    return gone;
}

const char* journal_file() {
    return journal.written_valid ? journal.name : "";
}

bool journal_reservation_failed() {
    return journal.reservation_failed;
}

bool journal_take_failure() {
    bool due = journal.failure_due;
    journal.failure_due = false;
    journal.failure_told = journal.failure_told || due;
    return due;
}

bool journal_take_warning() {
    bool due = journal.warning_due;
    journal.warning_due = false;
    return due;
}

uint64_t journal_reserved_bytes(uint64_t* device) {
    struct stat st;
    if (journal.spare_fd < 0 || fstat(journal.spare_fd, &st) != 0 || st.st_blocks <= 0) {
        return 0;
    }
    *device = st.st_dev;
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

uint64_t in_place_record_bytes(const std::vector<JournalInPlaceWrite>& writes) {
    uint64_t total = 5 + 8 * 3 + 4 * 2 + 4;  // the frame, the identity and length, the counts
    for (const JournalInPlaceWrite& w : writes) {
        total += w.source == IN_PLACE_BYTES ? 8 + 1 + 4 + w.bytes.size() : 8 + 1 + 16;
    }
    return total;
}

void journal_release_reserve() {
    if (journal.spare_fd >= 0) {
        close(journal.spare_fd);
        journal.spare_fd = -1;
        unlink(journal.spare);
    }
}

bool journal_read(const char* path, JournalInfo* info) {
    *info = JournalInfo();
    info->journal_path = path;
    std::vector<uint8_t> data;
    if (!read_trusted(path, info, &data)) {
        return false;
    }
    if (data.size() < sizeof MAGIC || memcmp(data.data(), MAGIC, sizeof MAGIC) != 0) {
        // Read, but not a journal of this editor: neither head nor content. One of another
        // version of it is told apart, so that its files are not taken for leftovers.
        info->other_version =
            data.size() >= sizeof MAGIC && memcmp(data.data(), MAGIC, sizeof MAGIC - 1) == 0;
        return true;
    }
    size_t at = sizeof MAGIC;
    int index = 0;
    bool ended = false;
    while (at < data.size() && !ended) {
        Reader frame = {data.data() + at, data.size() - at, true};
        size_t length = get(&frame, 4);
        if (!frame.ok || frame.n < length + 5) {
            return true;  // cut short
        }
        const uint8_t* record = frame.p;
        uint32_t stored = static_cast<uint32_t>(record[length + 1]) |
                          static_cast<uint32_t>(record[length + 2]) << 8 |
                          static_cast<uint32_t>(record[length + 3]) << 16 |
                          static_cast<uint32_t>(record[length + 4]) << 24;
        if (crc32(record, length + 1) != stored) {
            return true;
        }
        uint8_t type = record[0];
        Reader r = {record + 1, length, true};
        static constexpr uint8_t ORDER[] = {REC_HEAD, REC_PIECES, REC_WRITTEN, REC_PAGE, REC_END};
        // (The record of a save into the file itself may come once, before the end.)
        bool in_place = type == REC_IN_PLACE && index == 4 && !info->in_place.present;
        if (!in_place && (index >= static_cast<int>(sizeof ORDER) || type != ORDER[index])) {
            return true;
        }
        if (in_place) {
            info->head_image.assign(data.begin(), data.begin() + static_cast<long>(at));
            if (!parse_in_place(&r, info)) {
                return true;
            }
            at += 4 + length + 5;
            continue;
        }
        bool ok = type == REC_HEAD      ? parse_head(&r, info)
                  : type == REC_PIECES  ? parse_pieces(&r, info)
                  : type == REC_WRITTEN ? parse_written(&r, info)
                  : type == REC_PAGE    ? parse_page(&r, info)
                                        : length == 0;
        if (!ok) {
            return true;
        }
        if (type == REC_HEAD) {
            info->head_ok = true;
        }
        ended = type == REC_END;
        ++index;
        at += 4 + length + 5;
    }
    info->complete = ended && at == data.size();
    return true;
}

std::vector<JournalInfo> journal_find(const char* path) {
    std::vector<JournalInfo> found;
    struct stat wanted;
    bool have_wanted = path != nullptr && stat(path, &wanted) == 0;
    char own[PATH_MAX];
    own[0] = 0;
    if (journal.name[0] != 0) {
        temp_folder_path(journal.name, own);
    }
    // Every folder the temporary files of that file (or, without one, of a start without a
    // file) may have gone to, in their order; each folder once.
    constexpr int MAX_FOLDERS = 4;
    char folders[MAX_FOLDERS][PATH_MAX];
    int folder_count = temp_folder_order(path, folders, MAX_FOLDERS);
    std::vector<std::pair<dev_t, ino_t>> seen;
    std::vector<std::string> names;
    for (int f = 0; f < folder_count; ++f) {
        const char* folder = folders[f][0] != 0 ? folders[f] : ".";
        struct stat st;
        if (stat(folder, &st) != 0 ||
            std::find(seen.begin(), seen.end(), std::make_pair(st.st_dev, st.st_ino)) !=
                seen.end()) {
            continue;
        }
        seen.emplace_back(st.st_dev, st.st_ino);
        DIR* dir = opendir(folder);
        if (dir == nullptr) {
            continue;
        }
        std::vector<std::string> here;
        while (struct dirent* entry = readdir(dir)) {
            if (is_journal_name(entry->d_name)) {
                here.push_back(std::string(folders[f]) + entry->d_name);
            }
        }
        closedir(dir);
        std::sort(here.begin(), here.end());
        names.insert(names.end(), here.begin(), here.end());
    }
    for (const std::string& name : names) {
        char full[PATH_MAX];
        temp_folder_path(name.c_str(), full);
        if (strcmp(full, own) == 0) {
            continue;  // this run's own journal
        }
        JournalInfo info;
        if (!journal_read(full, &info) || !info.head_ok || info.writer_alive) {
            continue;
        }
        bool same = path == nullptr || info.edited == path ||
                    (have_wanted && info.edited_ino != 0 && info.edited_dev == wanted.st_dev &&
                     info.edited_ino == wanted.st_ino);
        if (same) {
            found.push_back(std::move(info));
        }
    }
    return found;
}

namespace {

// Closes the journal's stream descriptors that are open.
void close_streams(int* fds) {
    for (int id = 0; id < JOURNAL_STREAMS; ++id) {
        if (fds[id] >= 0) {
            close(fds[id]);
            fds[id] = -1;
        }
    }
}

// Reads count bytes at offset of a piece's stream as the store reads them: for the edited
// file, the parts inside the written ranges from the working copy.
bool read_journal_piece(const JournalInfo& info, const int* fds, uint8_t stream, uint64_t offset,
                        uint8_t* data, size_t count) {
    if (stream != JOURNAL_STREAM_FILE) {
        return read_exactly(fds[stream], offset, data, count);
    }
    return for_each_written_part(info.written.data(), info.written.size(), offset, offset + count,
                                 [&](bool in_work, uint64_t a, uint64_t b) {
                                     int fd =
                                         fds[in_work ? JOURNAL_STREAM_WORK : JOURNAL_STREAM_FILE];
                                     return read_exactly(fd, a, data + (a - offset), b - a);
                                 });
}

}  // namespace

namespace {

// Opens and checks every stream a piece of the journal names into fds (-1 for the others); the
// working copy also when the edited file's pieces read written ranges from it. False when one
// is missing or not the file the journal saw (those opened are closed again).
bool open_needed_streams(const JournalInfo& info, int* fds) {
    bool needed[JOURNAL_STREAMS] = {false, false, false};
    for (const JournalPiece& piece : info.pieces) {
        // (An empty piece reads nothing: the file of an empty file may be gone.)
        needed[piece.stream] = needed[piece.stream] || piece.length > 0;
    }
    if (needed[JOURNAL_STREAM_FILE] && !info.written.empty()) {
        needed[JOURNAL_STREAM_WORK] = true;
    }
    bool ok = true;
    for (int id = 0; id < JOURNAL_STREAMS; ++id) {
        fds[id] = -1;
        if (ok && needed[id]) {
            fds[id] = info.streams[id].present ? open_stream_file(info, info.streams[id]) : -1;
            ok = fds[id] >= 0;
        }
    }
    if (!ok) {
        close_streams(fds);
    }
    return ok;
}

}  // namespace

bool journal_rebuild(const JournalInfo& info, FILE* target, uint64_t target_offset,
                     uint64_t* length) {
    *length = 0;
    if (!info.complete) {
        return 0;
    }
    int fds[JOURNAL_STREAMS];
    int ok = open_needed_streams(info, fds);
    std::vector<uint8_t> buffer(COPY_BUFFER);
    uint64_t at = 0;
    for (size_t i = 0; ok && i < info.pieces.size(); ++i) {
        const JournalPiece& piece = info.pieces[i];
        for (uint64_t done = 0; ok && done < piece.length;) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(piece.length - done, COPY_BUFFER));
            ok = read_journal_piece(info, fds, piece.stream, piece.offset + done, buffer.data(),
                                    want) &&
                 stream_write_at(target, target_offset + at, buffer.data(), want);
            at += want;
            done += want;
        }
    }
    if (ok && !info.page.empty()) {
        ok = stream_write_at(target, target_offset + info.page_address, info.page.data(),
                             info.page.size());
    }
    close_streams(fds);
    if (ok && fflush(target) != 0) {
        ok = 0;
    }
    if (ok) {
        *length = info.length;
    }
    return ok;
}

namespace {

// Removes name from the journal's folder when it is a regular file of this user's with the
// given identity (checked without following a link); anything else under the name stays.
// False when such a file could not be removed.
bool remove_own_file(int dir, const char* name, uint64_t dev, uint64_t ino, bool any_identity) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    if (own_private_file(st) && (any_identity || (st.st_dev == dev && st.st_ino == ino))) {
        return unlinkat(dir, name, 0) == 0 || errno == ENOENT;
    }
    return true;
}

}  // namespace

void journal_discard(const JournalInfo& info) {
    int dir = open_journal_folder(info);
    if (dir < 0) {
        return;  // the folder is not the one the journal was read in: nothing is touched
    }
    // The journal goes first (then its spare, which holds nothing): a crash on the way leaves
    // files no journal names, never a journal whose files are gone; a journal that cannot be
    // removed keeps its files.
    std::string journal_base = base_name(info.journal_path.c_str());
    if (!remove_own_file(dir, journal_base.c_str(), info.journal_dev, info.journal_ino, false)) {
        close(dir);
        return;
    }
    (void)fsync(dir);
    (void)remove_own_file(dir, (journal_base + SPARE_SUFFIX).c_str(), 0, 0, true);
    // Only the very files the journal saw: their names may have been taken again since.
    for (const JournalStream& s : info.streams) {
        if (s.present && s.kind == JOURNAL_KIND_TEMP) {
            (void)remove_own_file(dir, s.path.c_str(), s.dev, s.ino, false);
        }
    }
    for (const JournalOther& other : info.others) {
        (void)remove_own_file(dir, other.name.c_str(), other.dev, other.ino, false);
    }
    close(dir);
}

EditedState journal_edited_state(const JournalInfo& info) {
    int fd = open_edited(info);
    if (fd < 0) {
        return errno == ENOENT ? EDITED_GONE : io_errno(errno) ? EDITED_UNREADABLE : EDITED_OTHER;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return EDITED_UNREADABLE;
    }
    bool same = S_ISREG(st.st_mode) && st.st_dev == info.edited_dev && st.st_ino == info.edited_ino;
    close(fd);
    return same ? EDITED_SAME : EDITED_OTHER;
}

namespace {

// Writes the journal of info again with the record of the writes left (the next phase of a save
// into the file itself being finished): its head as read, the record, the end, into its spare
// (whose room the run that wrote it may have reserved), synced and renamed over it. The new
// journal's identity goes into info. False when it is not surely on the disk.
bool rewrite_in_place_record(JournalInfo* info, const std::vector<JournalInPlaceWrite>& writes,
                             uint32_t phase) {
    JournalInPlace next = info->in_place;
    next.writes = writes;
    next.phase = phase;
    std::vector<uint8_t> image = info->head_image;
    put_in_place_record(&image, next);
    put_record(&image, REC_END, std::vector<uint8_t>());
    int dir = open_journal_folder(*info);
    if (dir < 0) {
        return false;
    }
    std::string base = base_name(info->journal_path.c_str());
    std::string spare = base + SPARE_SUFFIX;
    int fd = openat(dir, spare.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    bool ok = fd >= 0 && fstat(fd, &st) == 0 && own_private_file(st) &&
              move_all(true, fd, image.data(), image.size()) == image.size() &&
              ftruncate(fd, static_cast<off_t>(image.size())) == 0 && fsync(fd) == 0 &&
              renameat(dir, spare.c_str(), dir, base.c_str()) == 0;
    if (ok) {
        info->journal_dev = st.st_dev;
        info->journal_ino = st.st_ino;
        info->in_place = std::move(next);
        ok = fsync(dir) == 0;
    }
    if (fd >= 0) {
        close(fd);
    }
    close(dir);
    return ok;
}

}  // namespace

InPlaceResult journal_finish_in_place(JournalInfo& info) {
    const JournalInPlace p = info.in_place;
    int fd = open(info.edited.c_str(),
                  O_RDWR | O_NONBLOCK | O_CLOEXEC | (info.edited_was_link ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return io_errno(errno) ? IN_PLACE_FAILED : IN_PLACE_OTHER;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return IN_PLACE_FAILED;
    }
    // The very file the save wrote into, of a size its writes can have left: from the old
    // size (nothing cut yet) up to the larger of the old and the final one. Its time and size
    // are the save's own doing, not another program's.
    uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t low = p.length < info.edited_size ? p.length : info.edited_size;
    uint64_t high = p.length > info.edited_size ? p.length : info.edited_size;
    if (!S_ISREG(st.st_mode) || st.st_dev != p.dev || st.st_ino != p.ino ||
        p.dev != info.edited_dev || p.ino != info.edited_ino || size < low || size > high) {
        close(fd);
        return IN_PLACE_OTHER;
    }
    // The temporary files the writes read, as the journal saw them.
    InPlaceFiles files = {fd, fd, -1, -1};
    bool ok = true;
    std::vector<PlanWrite> plan;
    for (const JournalInPlaceWrite& w : p.writes) {
        int* stream = w.source == IN_PLACE_WORK     ? &files.work
                      : w.source == IN_PLACE_INSERT ? &files.insert
                                                    : nullptr;
        if (stream != nullptr && *stream < 0 && ok) {
            *stream = open_stream_file(
                info, info.streams[w.source == IN_PLACE_WORK ? JOURNAL_STREAM_WORK
                                                             : JOURNAL_STREAM_INSERT]);
            ok = *stream >= 0;
        }
        plan.push_back(PlanWrite{w, NOT_A_MOVE, w.source == IN_PLACE_FILE && w.offset > w.from});
    }
    InPlaceStop stop;
    auto record = [&](const std::vector<JournalInPlaceWrite>& writes, uint32_t phase) {
        return rewrite_in_place_record(&info, writes, phase);
    };
    ok = ok && run_in_place_plan(&plan, files, std::min<size_t>(p.phase, p.writes.size()),
                                 in_place_phase_budget, record, &stop);
    store.io_failed = 0;  // told by the caller from the result
    ok = ok && ftruncate(fd, static_cast<off_t>(p.length)) == 0 && fsync(fd) == 0;
    for (int other : {files.work, files.insert}) {
        if (other >= 0) {
            close(other);
        }
    }
    ok = close(fd) == 0 && ok;
    return ok ? IN_PLACE_FINISHED : IN_PLACE_FAILED;
}

bool journal_streams_ready(const JournalInfo& info) {
    int fds[JOURNAL_STREAMS];
    if (!info.complete || !open_needed_streams(info, fds)) {
        return false;
    }
    close_streams(fds);
    return true;
}

namespace {

// True when count bytes are all zero.
bool all_zero(const uint8_t* data, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        if (data[i] != 0) {
            return false;
        }
    }
    return true;
}

// The data run of fd at or after at, as [*start, *end) (both length when the file holds no
// data from at on, the whole rest when it answers no hole question).
void data_run_at(int fd, uint64_t at, uint64_t length, uint64_t* start, uint64_t* end) {
    off_t data = 0;
    off_t hole = 0;
    DataRun run = next_data_run(fd, at, &data, &hole);
    if (run == RUN_FOUND) {
        *start = static_cast<uint64_t>(data);
        *end = hole > data ? static_cast<uint64_t>(hole) : length;
        *end = std::max(*end, *start + 1);
        return;
    }
    // (A file that answers no hole question is read whole: an I/O error shows in the read.)
    *start = run == RUN_NONE ? length : at;
    *end = length;
}

// True when count bytes of a piece's stream from offset on read as zeros, the holes of the
// edited file's (or its ".bak"'s) own bytes taken as zeros without reading them.
bool journal_piece_zero(const JournalInfo& info, const int* fds, uint8_t stream, uint64_t offset,
                        uint64_t count, std::vector<uint8_t>* buffer) {
    // Reads [a, b) of fd through the buffer: all zeros?
    auto zeros_read = [&](int fd, uint64_t a, uint64_t b) {
        while (a < b) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(b - a, buffer->size()));
            if (!read_exactly(fd, a, buffer->data(), n) || !all_zero(buffer->data(), n)) {
                return false;
            }
            a += n;
        }
        return true;
    };
    if (stream != JOURNAL_STREAM_FILE) {
        return zeros_read(fds[stream], offset, offset + count);
    }
    return for_each_written_part(info.written.data(), info.written.size(), offset, offset + count,
                                 [&](bool in_work, uint64_t a, uint64_t b) {
                                     if (in_work) {
                                         return zeros_read(fds[JOURNAL_STREAM_WORK], a, b);
                                     }
                                     int fd = fds[JOURNAL_STREAM_FILE];
                                     while (a < b) {
                                         uint64_t start = 0;
                                         uint64_t end = 0;
                                         data_run_at(fd, a, b, &start, &end);
                                         if (start >= b) {
                                             return true;
                                         }
                                         if (!zeros_read(fd, start, std::min(end, b))) {
                                             return false;
                                         }
                                         a = std::min(end, b);
                                     }
                                     return true;
                                 });
}

}  // namespace

bool journal_already_saved(const JournalInfo& info) {
    if (!info.complete) {
        return false;
    }
    int fd = open_edited(info);
    if (fd < 0) {
        return false;
    }
    // The file the journal's pieces read, unchanged under the name: no save came after the
    // journal (a save gives the name a new file or a new time), so it holds unsaved changes;
    // told without reading the content, which would cost the whole length of a file of any
    // size.
    const JournalStream& file = info.streams[JOURNAL_STREAM_FILE];
    if (file.present && same_stream_file(fd, file)) {
        close(fd);
        return false;
    }
    struct stat st;
    int fds[JOURNAL_STREAMS];
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<uint64_t>(st.st_size) == info.length && open_needed_streams(info, fds);
    if (!same) {
        close(fd);
        return false;
    }
    // The journal's content, piece by piece with the page laid over it, against the file's
    // bytes at the same addresses (nothing is written anywhere). Where the file has a hole the
    // content must be zeros, which the pieces tell from their own holes without reading them:
    // a sparse file of any size is compared in the time of its data and of the changes.
    std::vector<uint8_t> want(COPY_BUFFER);
    std::vector<uint8_t> have(COPY_BUFFER);
    uint64_t at = 0;
    const uint64_t page_end = info.page_address + info.page.size();
    uint64_t run_start = 0;  // the file's data run [run_start, run_end) at or after at
    uint64_t run_end = 0;
    for (size_t i = 0; same && i < info.pieces.size(); ++i) {
        const JournalPiece& piece = info.pieces[i];
        for (uint64_t done = 0; same && done < piece.length;) {
            if (at >= run_end) {
                data_run_at(fd, at, info.length, &run_start, &run_end);
            }
            // The part up to the next boundary: the piece's end, the page's edges, the run's.
            uint64_t stop = at + (piece.length - done);
            bool in_page = at >= info.page_address && at < page_end;
            if (in_page) {
                stop = std::min(stop, page_end);
            } else if (at < info.page_address && !info.page.empty()) {
                stop = std::min(stop, info.page_address);
            }
            bool in_hole = at < run_start;
            stop = std::min(stop, in_hole ? run_start : run_end);
            uint64_t n = stop - at;
            if (in_hole) {
                same = in_page ? all_zero(info.page.data() + (at - info.page_address), n)
                               : journal_piece_zero(info, fds, piece.stream, piece.offset + done, n,
                                                    &want);
            } else {
                n = std::min<uint64_t>(n, COPY_BUFFER);
                size_t count = static_cast<size_t>(n);
                same = read_exactly(fd, at, have.data(), count);
                if (same && in_page) {
                    memcpy(want.data(), info.page.data() + (at - info.page_address), count);
                } else if (same) {
                    same = read_journal_piece(info, fds, piece.stream, piece.offset + done,
                                              want.data(), count);
                }
                same = same && memcmp(want.data(), have.data(), count) == 0;
            }
            at += n;
            done += n;
        }
    }
    close_streams(fds);
    close(fd);
    return same;
}

bool journal_file_name(const char* base) {
    size_t n = strlen(base);
    size_t spare = sizeof SPARE_SUFFIX - 1;
    if (n > spare && strcmp(base + n - spare, SPARE_SUFFIX) == 0) {
        return is_journal_name(std::string(base, n - spare).c_str());
    }
    return is_journal_name(base);
}

bool journal_named_files(const char* folder, std::vector<std::pair<uint64_t, uint64_t>>* out) {
    std::vector<std::pair<uint64_t, uint64_t>>& named = *out;
    named.clear();
    DIR* dir = opendir(folder[0] != 0 ? folder : ".");
    if (dir == nullptr) {
        return errno == ENOENT;  // a folder that cannot be listed may hold journals
    }
    std::vector<std::string> journals;
    while (struct dirent* entry = readdir(dir)) {
        if (is_journal_name(entry->d_name)) {
            journals.push_back(std::string(folder) + entry->d_name);
        }
    }
    closedir(dir);
    for (const std::string& name : journals) {
        JournalInfo info;
        // A journal whose head cannot be read names nothing (and is a leftover itself unless
        // its writer lives).
        if (!journal_read(name.c_str(), &info)) {
            if (info.unreadable) {
                return false;  // what it names cannot be told: the folder's files are kept
            }
            continue;
        }
        if (info.other_version) {
            return false;  // its files cannot be told: the folder's are all kept
        }
        if (!info.head_ok && !info.writer_alive) {
            continue;
        }
        named.emplace_back(info.journal_dev, info.journal_ino);
        for (const JournalStream& s : info.streams) {
            // (The file of the edited file's pieces too: a save's leftover second name may be
            // the only name the old file has.)
            if (s.present) {
                named.emplace_back(s.dev, s.ino);
            }
        }
        for (const JournalOther& other : info.others) {
            named.emplace_back(other.dev, other.ino);
        }
    }
    return true;
}

namespace {

// Why a restore failed: a file is damaged or changed, or missing (its stream's errno ENOENT,
// ESTALE, ELOOP ...), or the disk is full, or an I/O error.
RestoreResult failure_of(int error, bool writing) {
    if (error == ENOSPC || error == EDQUOT) {
        return RESTORE_NO_ROOM;
    }
    if (!writing && (error == ENOENT || error == ESTALE || error == ELOOP || error == ENOTDIR)) {
        return RESTORE_DAMAGED;
    }
    return writing ? RESTORE_WRITE_FAILED : RESTORE_READ_FAILED;
}

// Copies count bytes at in_offset of the descriptor in to out at out_offset through buffer.
RestoreResult copy_from_fd(int in, uint64_t in_offset, FILE* out, uint64_t out_offset,
                           uint64_t count, std::vector<uint8_t>* buffer) {
    for (uint64_t done = 0; done < count;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(count - done, buffer->size()));
        errno = 0;
        if (!read_exactly(in, in_offset + done, buffer->data(), n)) {
            return errno == 0 ? RESTORE_DAMAGED : failure_of(errno, false);  // 0: cut short
        }
        errno = 0;
        if (!stream_write_at(out, out_offset + done, buffer->data(), n)) {
            return failure_of(errno, true);
        }
        done += n;
    }
    return RESTORE_DONE;
}

// A piece of the restored list before it is linked: stream is one of the slot's.
struct NewPiece {
    FILE* stream;
    uint64_t offset, length;
};

// Lays [address, address + length) of the insert stream from offset on over the list.
void lay_over(std::vector<NewPiece>* list, uint64_t address, FILE* stream, uint64_t offset,
              uint64_t length) {
    std::vector<NewPiece> out;
    uint64_t at = 0;
    uint64_t end = address + length;
    bool laid = false;
    for (const NewPiece& p : *list) {
        uint64_t p_end = at + p.length;
        if (p_end <= address || at >= end) {
            if (at >= end && !laid) {
                out.push_back(NewPiece{stream, offset, length});
                laid = true;
            }
            out.push_back(p);
        } else {
            if (at < address) {
                out.push_back(NewPiece{p.stream, p.offset, address - at});
            }
            if (!laid) {
                out.push_back(NewPiece{stream, offset, length});
                laid = true;
            }
            if (p_end > end) {
                out.push_back(NewPiece{p.stream, p.offset + (end - at), p_end - end});
            }
        }
        at = p_end;
    }
    if (!laid) {
        out.push_back(NewPiece{stream, offset, length});
    }
    *list = std::move(out);
}

// The journal's file stream is the edited file the slot loaded, or that file's ".bak" (a save
// into the file itself had moved its reads there); 1 and 2 for these, 0 for any other file,
// -1 when the files cannot be looked at.
int file_stream_is(const FileSlot* slot, const JournalStream& s) {
    struct stat own;
    if (fstat(fileno(slot->file_stream), &own) != 0) {
        return -1;
    }
    if (own.st_dev == s.dev && own.st_ino == s.ino) {
        return 1;
    }
    char target[PATH_MAX];
    char backup[PATH_MAX];
    char name_part[NAME_MAX_LEN + 1];
    slot_save_target(slot, target);
    backup_path_of(target, backup, name_part);
    struct stat bak;
    if (stat(backup, &bak) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    return bak.st_dev == s.dev && bak.st_ino == s.ino ? 2 : 0;
}

}  // namespace

RestoreResult journal_restore(const JournalInfo& info) {
    FileSlot* slot = store.current;
    if (!info.complete || info.length > FILE_LENGTH_MAX || slot->pieces == nullptr ||
        slot->insert_stream == nullptr || slot->work_stream == nullptr) {
        return RESTORE_DAMAGED;
    }
    // The streams the pieces name are opened and checked first; the old working copy also
    // when the file's pieces read written ranges from it.
    bool needed[JOURNAL_STREAMS] = {false, false, false};
    uint64_t insert_used = 0;
    for (const JournalPiece& piece : info.pieces) {
        needed[piece.stream] = true;
        if (piece.stream == JOURNAL_STREAM_INSERT) {
            insert_used = std::max(insert_used, piece.offset + piece.length);
        }
    }
    if (needed[JOURNAL_STREAM_FILE] && !info.written.empty()) {
        needed[JOURNAL_STREAM_WORK] = true;
    }
    int fds[JOURNAL_STREAMS] = {-1, -1, -1};
    RestoreResult result = RESTORE_DONE;
    for (int id = 0; result == RESTORE_DONE && id < JOURNAL_STREAMS; ++id) {
        if (needed[id]) {
            fds[id] = info.streams[id].present ? open_stream_file(info, info.streams[id]) : -1;
            if (fds[id] < 0) {
                result = failure_of(info.streams[id].present ? errno : ESTALE, false);
            }
        }
    }
    int file_is = 1;
    if (result == RESTORE_DONE && needed[JOURNAL_STREAM_FILE]) {
        file_is = file_stream_is(slot, info.streams[JOURNAL_STREAM_FILE]);
        result = file_is < 0 ? RESTORE_READ_FAILED : file_is == 0 ? RESTORE_DAMAGED : result;
    }

    // Only the changes are copied: the inserted bytes (the old insert file up to the last
    // byte a piece names, at the end of this run's insert file), the bytes of pieces of the
    // old working copy, the unsaved page (both appended there too), and the written ranges
    // (into this run's working copy, at their offsets). The file's own bytes stay where
    // they are, holes and all.
    std::vector<uint8_t> buffer(COPY_BUFFER);
    uint64_t insert_base = slot->insert_end;
    uint64_t insert_at = insert_base + insert_used;
    if (result == RESTORE_DONE && insert_used > 0) {
        result = copy_from_fd(fds[JOURNAL_STREAM_INSERT], 0, slot->insert_stream, insert_base,
                              insert_used, &buffer);
    }
    std::vector<NewPiece> list;
    for (size_t i = 0; result == RESTORE_DONE && i < info.pieces.size(); ++i) {
        const JournalPiece& p = info.pieces[i];
        if (p.length == 0) {
            continue;
        }
        if (p.stream == JOURNAL_STREAM_FILE) {
            list.push_back(NewPiece{slot->file_stream, p.offset, p.length});
        } else if (p.stream == JOURNAL_STREAM_INSERT) {
            list.push_back(NewPiece{slot->insert_stream, insert_base + p.offset, p.length});
        } else {
            result = copy_from_fd(fds[JOURNAL_STREAM_WORK], p.offset, slot->insert_stream,
                                  insert_at, p.length, &buffer);
            list.push_back(NewPiece{slot->insert_stream, insert_at, p.length});
            insert_at += p.length;
        }
    }
    for (size_t i = 0; result == RESTORE_DONE && i < info.written.size(); ++i) {
        const WrittenRange& r = info.written[i];
        result = copy_from_fd(fds[JOURNAL_STREAM_WORK], r.start, slot->work_stream, r.start,
                              r.end - r.start, &buffer);
    }
    if (result == RESTORE_DONE && !info.page.empty()) {
        errno = 0;
        if (!stream_write_at(slot->insert_stream, insert_at, info.page.data(), info.page.size())) {
            result = failure_of(errno, true);
        } else {
            lay_over(&list, info.page_address, slot->insert_stream, insert_at, info.page.size());
            insert_at += info.page.size();
        }
    }
    if (result == RESTORE_DONE &&
        (fflush(slot->insert_stream) != 0 || fflush(slot->work_stream) != 0)) {
        result = failure_of(errno, true);
    }
    for (int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
    store.io_failed = 0;  // told by the caller from the result
    if (result != RESTORE_DONE) {
        return result;  // the slot is as loaded: nothing names the bytes copied
    }

    // The new list, then the written ranges, then (after a save into the file itself) the
    // reads moved to the ".bak": what can fail comes first, the old list goes last.
    std::vector<Piece*> pieces;
    for (size_t i = 0; i < list.size(); ++i) {
        Piece* p = new_piece();
        if (p == nullptr) {
            for (Piece* q : pieces) {
                free(q);
            }
            return RESTORE_NO_MEMORY;
        }
        *p = Piece{list[i].stream, list[i].offset, list[i].length, nullptr};
        if (!pieces.empty()) {
            pieces.back()->next = p;
        }
        pieces.push_back(p);
    }
    bool ok = true;
    for (const WrittenRange& r : info.written) {
        ok = ok && add_written_range(r.start, r.end);
    }
    if (ok && file_is == 2) {
        int fd = open_stream_file(info, info.streams[JOURNAL_STREAM_FILE]);
        FileStamp stamp;
        ok = fd >= 0 && take_stamp(fd, &stamp) &&
             dup3(fd, fileno(slot->file_stream), O_CLOEXEC) >= 0;
        if (fd >= 0) {
            close(fd);
        }
        if (ok) {
            slot->stamp = stamp;
            slot->reading_backup = 1;
        }
    }
    if (!ok) {
        forget_written_ranges(slot);
        for (Piece* q : pieces) {
            free(q);
        }
        return RESTORE_READ_FAILED;
    }
    history_clear();
    free_pieces();
    if (pieces.empty()) {
        // An empty content still has its one piece.
        Piece* p = new_piece();
        if (p == nullptr) {
            return RESTORE_NO_MEMORY;
        }
        *p = Piece{slot->insert_stream, insert_at, 0, nullptr};
        pieces.push_back(p);
    }
    slot->pieces = pieces.front();
    set_content_length(slot, info.length);
    slot->insert_end = insert_at;
    pieces_changed();
    return RESTORE_DONE;
}

// The writes of a save into the file itself without a ".bak" (save_in_file.cpp), made so that a
// run killed at any moment is finished by the next start from the journal's record alone.
//
// The plan is the list of writes in the order the save makes them: the parts of the file that
// move (each copied from the end when it moves toward the end, so that its own bytes are read
// before they are written over; the moves in an order in which none writes over bytes a later
// one reads), then the inserted and written-back bytes. A write's bytes come from the record
// itself, from the edited file (a part that moves), or from the working copy or the insert file,
// which the save never writes.
//
// Making the writes again after a kill must give the same file whatever they had done: a write
// read from the temporary files or from the record does, but one read from the edited file does
// only while nothing wrote over its source. The plan goes in phases: before each, the record of
// the writes left goes to the disk (the journal's update), with the phase's writes whose source
// the phase itself overwrites (a part that moves by less than its length, a part that a later
// write of the phase lands on) held as bytes; after each, the file is synced. The next start
// makes the recorded phase's writes again (none of their sources is written over by the phase,
// nor by any write before it), then goes on the same way, phase by phase, recording each. The
// bytes held are at most the phase budget; a part that moves is taken in steps of a quarter of
// it, so that a step always fits a phase alone.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "store/internal.h"
#include "store/journal.h"

uint64_t in_place_phase_budget = IN_PLACE_PHASE_BUDGET;

namespace {

constexpr size_t CHUNK = 65536;  // the bytes one read and one write move

uint64_t length_of(const JournalInPlaceWrite& w) {
    return w.source == IN_PLACE_BYTES ? w.bytes.size() : w.length;
}

bool overlaps(uint64_t a, uint64_t a_length, uint64_t b, uint64_t b_length) {
    return a < b + b_length && b < a + a_length;
}

// The descriptor a write reads its bytes from (-1 for the record's own bytes).
int source_fd(const InPlaceFiles& files, uint8_t source) {
    switch (source) {
        case IN_PLACE_FILE:
            return files.file;
        case IN_PLACE_WORK:
            return files.work;
        case IN_PLACE_INSERT:
            return files.insert;
        default:
            return -1;
    }
}

// Writes count bytes at offset of fd, charged against the tests' write budget; false (the
// failure noted in io_failed) when not all of them went.
bool write_charged(int fd, uint64_t offset, const uint8_t* data, size_t count) {
    size_t allowed = write_allowance(count);
    int error = 0;
    size_t done =
        allowed > 0 ? fd_move_at(true, fd, offset, const_cast<uint8_t*>(data), allowed, &error) : 0;
    charge_written(done);
    if (done != count) {
        note_write_failure(done < allowed ? error : 0);
        return false;
    }
    return true;
}

// Makes one write in chunks, from its end when backward; bytes, when given, are its bytes (held
// for the phase), else they are read from its source. The bytes done go into stop->done; a
// chunk whose write failed is kept in stop.
bool make_write(const PlanWrite& e, const uint8_t* bytes, const InPlaceFiles& files,
                std::vector<uint8_t>* buffer, InPlaceStop* stop) {
    const JournalInPlaceWrite& w = e.write;
    uint64_t length = length_of(w);
    if (bytes == nullptr && w.source == IN_PLACE_BYTES) {
        bytes = w.bytes.data();
    }
    int fd = bytes == nullptr ? source_fd(files, w.source) : -1;
    stop->done = 0;
    for (uint64_t left = length; left > 0;) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, CHUNK));
        uint64_t at = e.backward ? left - chunk : length - left;
        const uint8_t* data = bytes != nullptr ? bytes + at : buffer->data();
        if (bytes == nullptr && !read_fd_at(fd, w.from + at, buffer->data(), chunk)) {
            store.io_failed |= IO_READ_FAILED;
            return false;
        }
        if (!write_charged(files.target, w.offset + at, data, chunk)) {
            stop->chunk_held = true;
            stop->chunk.assign(data, data + chunk);
            return false;
        }
        left -= chunk;
        stop->done += chunk;
    }
    return true;
}

// Splits the writes from the edited file longer than a step into steps, in their direction;
// *boundary (an index of plan) becomes the index of the same write in the steps.
void split_into_steps(std::vector<PlanWrite>* plan, uint64_t step, size_t* boundary) {
    std::vector<PlanWrite> out;
    size_t new_boundary = 0;
    for (size_t i = 0; i < plan->size(); ++i) {
        if (i == *boundary) {
            new_boundary = out.size();
        }
        PlanWrite& e = (*plan)[i];
        uint64_t length = length_of(e.write);
        if (e.write.source != IN_PLACE_FILE || length <= step) {
            out.push_back(std::move(e));
            continue;
        }
        for (uint64_t done = 0; done < length;) {
            uint64_t n = std::min(step, length - done);
            uint64_t at = e.backward ? length - done - n : done;
            PlanWrite part = e;
            part.write.offset += at;
            part.write.from += at;
            part.write.length = n;
            out.push_back(part);
            done += n;
        }
    }
    *boundary = *boundary >= plan->size() ? out.size() : new_boundary;
    *plan = std::move(out);
}

// Appends w to the record, merged into the write before when it continues it (the same
// source, the next bytes in the same direction): the record of a long move stays one write.
void put_merged(std::vector<JournalInPlaceWrite>* out, const JournalInPlaceWrite& w) {
    if (!out->empty() && w.source != IN_PLACE_BYTES && out->back().source == w.source) {
        JournalInPlaceWrite& last = out->back();
        if (last.offset + last.length == w.offset && last.from + last.length == w.from) {
            last.length += w.length;
            return;
        }
        if (w.offset + w.length == last.offset && w.from + w.length == last.from) {
            last.offset = w.offset;
            last.from = w.from;
            last.length += w.length;
            return;
        }
    }
    out->push_back(w);
}

// The end of the phase that starts at p, and the writes of it to hold as bytes (held[i]).
size_t plan_phase(const std::vector<PlanWrite>& plan, size_t p, uint64_t budget, uint64_t step,
                  std::vector<bool>* held) {
    // The sources in the edited file of the phase's writes not held, by their start.
    std::multimap<uint64_t, size_t> sources;
    uint64_t used = 0;
    size_t k = p;
    for (; k < plan.size(); ++k) {
        const JournalInPlaceWrite& w = plan[k].write;
        uint64_t length = length_of(w);
        bool self = w.source == IN_PLACE_FILE && overlaps(w.offset, length, w.from, length);
        uint64_t cost = self ? length : 0;
        std::vector<size_t> victims;
        // (Sources are at most a step long: those that can reach w start a step before it.)
        auto it = sources.lower_bound(w.offset > step ? w.offset - step : 0);
        for (; it != sources.end() && it->first < w.offset + length; ++it) {
            const JournalInPlaceWrite& v = plan[it->second].write;
            if (overlaps(w.offset, length, v.from, v.length)) {
                victims.push_back(it->second);
                cost += v.length;
            }
        }
        if (cost > 0 && k > p && used + cost > budget) {
            break;
        }
        used += cost;
        for (size_t v : victims) {
            (*held)[v] = true;
            auto range = sources.equal_range(plan[v].write.from);
            for (auto at = range.first; at != range.second; ++at) {
                if (at->second == v) {
                    sources.erase(at);
                    break;
                }
            }
        }
        if (self) {
            (*held)[k] = true;
        } else if (w.source == IN_PLACE_FILE) {
            sources.emplace(w.from, k);
        }
    }
    return k;
}

}  // namespace

bool run_in_place_plan(std::vector<PlanWrite>* plan_in, const InPlaceFiles& files,
                       size_t recorded_phase, uint64_t budget, const InPlaceRecorder& record,
                       InPlaceStop* stop) {
    std::vector<PlanWrite>& plan = *plan_in;
    budget = std::max(budget, IN_PLACE_PHASE_MIN);
    uint64_t step = budget / 4;
    size_t q = std::min(recorded_phase, plan.size());
    split_into_steps(&plan, step, &q);
    *stop = InPlaceStop();
    std::vector<uint8_t> buffer(CHUNK);
    size_t p = 0;
    std::vector<bool> held(plan.size(), false);
    std::vector<std::vector<uint8_t>> bytes(plan.size());
    bool recorded = q > 0;  // the first phase is on the disk already (the run made again)
    // Nothing to write but the cut: recorded all the same, as the cut changes the file too.
    if (plan.empty() && !record(std::vector<JournalInPlaceWrite>(), 0)) {
        return false;
    }
    while (p < plan.size()) {
        if (!recorded) {
            q = plan_phase(plan, p, budget, step, &held);
            // The phase's writes held as bytes are read now: nothing wrote over them yet.
            std::vector<JournalInPlaceWrite> writes;
            for (size_t i = p; i < q; ++i) {
                if (held[i]) {
                    const JournalInPlaceWrite& w = plan[i].write;
                    bytes[i].resize(static_cast<size_t>(w.length));
                    if (!read_fd_at(source_fd(files, w.source), w.from, bytes[i].data(),
                                    bytes[i].size())) {
                        store.io_failed |= IO_READ_FAILED;
                        stop->writes_done = p;
                        stop->done = 0;
                        return false;
                    }
                    writes.push_back(JournalInPlaceWrite{w.offset, bytes[i]});
                } else {
                    put_merged(&writes, plan[i].write);
                }
            }
            size_t phase_writes = writes.size();
            for (size_t i = q; i < plan.size(); ++i) {
                put_merged(&writes, plan[i].write);
            }
            if (!record(writes, static_cast<uint32_t>(phase_writes))) {
                stop->writes_done = p;
                stop->done = 0;
                return false;
            }
        }
        recorded = false;
        for (size_t i = p; i < q; ++i) {
            if (!make_write(plan[i], held[i] ? bytes[i].data() : nullptr, files, &buffer, stop)) {
                stop->writes_done = i;
                return false;
            }
            std::vector<uint8_t>().swap(bytes[i]);
        }
        // The phase is on the disk before the record of the next one says it is done.
        if (q < plan.size() && fdatasync(files.target) != 0) {
            note_write_failure(errno);
            stop->writes_done = q;
            stop->done = 0;
            return false;
        }
        p = q;
    }
    stop->writes_done = plan.size();
    stop->done = 0;
    return true;
}

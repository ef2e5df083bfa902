// Long random sequences of block commands and typing, run through the piece table with the
// smallest page (so page edges are crossed all the time) and checked against a plain vector
// holding the same edits; the saved file must equal the vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "app/app.h"
#include "blocks/blocks.h"
#include "common_editor/editor.h"
#include "platform/platform.h"
#include "view/view.h"

namespace {

// The state the editor should reach, kept as flat bytes. block_start and block_length count only
// while block_fixed is true, and a fixed block may have length 0, as after reading in an empty
// file.
struct Model {
    Bytes content;
    Bytes pocket;
    uint64_t block_start = 0;
    uint64_t block_length = 0;
    bool block_fixed = false;
    bool insert = true;
};

// Drives the editor and the model with the same random choices. The same seed repeats a run only
// with the same standard library, since the algorithm of uniform_int_distribution is left to the
// implementation.
class Runner {
   public:
    explicit Runner(uint64_t seed) : rng_(seed) {}

    uint64_t pick(uint64_t lo, uint64_t hi) {  // inclusive
        // lo must not exceed hi, so callers drop out on an empty range before they pick; case 11
        // does so for size 0.
        return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_);
    }

    // Places bytes at c in the model as the editor does; returns the count placed.
    uint64_t place(uint64_t c, const Bytes& bytes) {
        // c must not be past the end of content. The count is cut only in replace mode, which
        // never makes the file longer.
        uint64_t n = bytes.size();
        if (m.insert) {
            m.content.insert(m.content.begin() + c, bytes.begin(), bytes.end());
        } else {
            // With 10 bytes left after c and 3000 to place, just the first 10 are written and n
            // becomes 10.
            n = std::min<uint64_t>(n, m.content.size() - c);
            std::copy(bytes.begin(), bytes.begin() + n, m.content.begin() + c);
        }
        // The placed bytes become the new fixed block, even when none were placed, so the next
        // command can act on them.
        m.block_start = c;
        m.block_length = n;
        m.block_fixed = true;
        return n;
    }

    // In replace mode at the end there is nothing to overwrite. The insertion commands are then
    // expected to ask nothing and change nothing, so their cases queue no keys and leave the model
    // alone.
    bool replace_at_end(uint64_t c) const {
        return !m.insert && c == m.content.size();
    }

    // Performs one random command on both sides. A command that does not apply returns early with
    // what empty, and the caller's checks still run. An ASSERT in here ends only this method, so
    // the caller has to look for the failure.
    void step(int i, std::string* what) {
        uint64_t size = m.content.size();
        // Taken before the command, because the command may move the cursor while the model needs
        // the place where it acted.
        uint64_t c = cursor_address();
        switch (pick(0, 11)) {
            case 0:
            case 1: {
                uint64_t a = pick(0, size);
                *what = "move to " + std::to_string(a);
                move_cursor_to(a);
                break;
            }
            case 2: {
                if (c >= size) {
                    return;
                }
                uint8_t v = static_cast<uint8_t>(pick(0, 255));
                const char* hex = "0123456789ABCDEF";
                *what = "type at " + std::to_string(c);
                // Makes the first key set the high digit wherever the cursor stood in the byte: v
                // = 0xA7 is typed as 'A', then '7'.
                store.current->flags |= FLAG_HIGH_NIBBLE;
                type_key(hex[v >> 4]);
                type_key(hex[v & 15]);
                // Typing overwrites one byte in either mode, so the size and the block stay as
                // they are.
                m.content[c] = v;
                break;
            }
            case 3: {
                if (c >= size || store.current_block->phase == BLOCK_MARKING) {
                    return;
                }
                // This asks the editor's own block and not the model's, since the editor may still
                // hold a length after the model has dropped its block.
                if (store.current_block->length != 0) {
                    toggle_block_mark();  // a fixed block: F3 clears it first
                    m.block_fixed = false;
                    m.block_length = 0;
                }
                uint64_t typed = pick(1, 3000);
                *what = "F3 " + std::to_string(typed) + " at " + std::to_string(c);
                // The answer has to be in the queue before the call that asks for it, as in the
                // other commands that prompt.
                push_text(std::to_string(typed));
                push_keys({KEY_ENTER});
                toggle_block_mark();
                // If the first call only began the marking, a second one at the same cursor ends
                // it, so both ways lead to a fixed block.
                if (store.current_block->phase == BLOCK_MARKING) {
                    toggle_block_mark();
                }
                m.block_start = c;
                // A typed length past the end is cut: with size 4111, c = 4000 and 500 typed, the
                // block gets 111 bytes.
                m.block_length = std::min(typed, size - c);
                m.block_fixed = true;
                break;
            }
            case 4: {
                if (!m.block_fixed || m.block_length == 0) {
                    return;
                }
                *what =
                    "Del " + std::to_string(m.block_start) + "+" + std::to_string(m.block_length);
                push_keys({KEY_ENTER});
                ASSERT_EQ(confirm_delete_block(), ANSWER_YES);
                delete_block();
                // The bytes go to the pocket before the erase, which would invalidate the
                // iterators and lose the content.
                auto from = m.content.begin() + m.block_start;
                m.pocket.assign(from, from + m.block_length);
                m.content.erase(from, from + m.block_length);
                uint64_t end = uint64_t{m.block_start} + m.block_length;
                uint64_t want = c;
                // A cursor inside the block or just behind it lands on its start; one further on
                // moves back by the length. For block 100+30, 130 gives 100, 131 gives 101 and 99
                // stays.
                if (c >= m.block_start && c <= end) {
                    want = m.block_start;
                } else if (c > end) {
                    want = c - m.block_length;
                }
                ASSERT_EQ(cursor_address(), want) << *what;
                // With block_fixed false the main loop stops comparing the block, whatever start
                // and length the editor keeps.
                m.block_fixed = false;
                m.block_length = 0;
                break;
            }
            case 5: {
                if (m.pocket.empty()) {
                    return;
                }
                *what = "Ins at " + std::to_string(c);
                insert_pocket();
                if (!replace_at_end(c)) {
                    place(c, m.pocket);
                }
                break;
            }
            case 6: {
                if (!m.block_fixed || m.block_length == 0) {
                    return;
                }
                *what = "Alt-C " + std::to_string(m.block_start) + "+" +
                        std::to_string(m.block_length) + " at " + std::to_string(c);
                // Copied out first, because place() changes the same vector and moves block_start:
                // an insertion before the block would shift the bytes it stands for.
                Bytes block(m.content.begin() + m.block_start,
                            m.content.begin() + m.block_start + m.block_length);
                copy_block();
                if (!replace_at_end(c)) {
                    place(c, block);
                }
                break;
            }
            case 7: {
                uint64_t n = pick(1, 3000);
                *what = "Alt-I " + std::to_string(n) + " at " + std::to_string(c);
                // Keys are queued only if the prompt will come; unread ones would fail the
                // bios_key_ready() check after this step.
                if (!replace_at_end(c)) {
                    push_text(std::to_string(n));
                    push_keys({KEY_ENTER});
                }
                insert_empty_block();
                if (!replace_at_end(c)) {
                    place(c, Bytes(n, 0));
                }
                break;
            }
            case 8: {
                // The step number as salt gives neighbouring steps different bytes, so content
                // left from an earlier in.bin would show. A length of 0 is possible and leaves an
                // empty fixed block at c.
                Bytes in = ramp(pick(0, 3000), static_cast<uint8_t>(i));
                *what = "Alt-R " + std::to_string(in.size()) + " at " + std::to_string(c);
                ASSERT_TRUE(write_file("in.bin", in));
                if (!replace_at_end(c)) {
                    push_text("in.bin");
                    push_keys({KEY_ENTER});
                }
                read_block_from_file();
                if (!replace_at_end(c)) {
                    place(c, in);
                }
                break;
            }
            case 9: {
                // Unlike deleting and copying, writing also runs for a fixed block of length 0,
                // and an empty file is then expected.
                if (!m.block_fixed) {
                    return;
                }
                *what = "Alt-W";
                write_block_as_file();
                Bytes want(m.content.begin() + m.block_start,
                           m.content.begin() + m.block_start + m.block_length);
                ASSERT_EQ(read_file("out.bin"), want);
                break;
            }
            case 10:
                *what = "^R";
                toggle_insert_mode();
                m.insert = !m.insert;
                break;
            case 11: {
                // A block set straight, sometimes reaching the last byte.
                if (size == 0) {
                    return;
                }
                // The length is picked from what is left after s, so the block never passes the
                // end: size 100 and s = 90 allow 1 to 10 bytes, and 10 reaches the last one.
                uint64_t s = pick(0, size - 1);
                uint64_t n = pick(1, size - s);
                *what = "block " + std::to_string(s) + "+" + std::to_string(n);
                set_fixed_block(s, n);
                m.block_start = s;
                m.block_length = n;
                m.block_fixed = true;
                break;
            }
        }
    }

    static void write_block_as_file() {
        push_text("out.bin");
        push_keys({KEY_ENTER});
        write_block_to_file();
    }

    Model m;

   private:
    std::mt19937 rng_;
};

using RandomEditTest = EditorTest;

// Each seed starts from a newly loaded file and makes 400 steps, comparing the whole state after
// each one, so a failure names the step that caused it and not a later victim.
TEST_F(RandomEditTest, MatchesAPlainVector) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        kiv_reset_all();
        platform.fake_disk_free = int64_t{1} << 40;
        Runner run(seed);
        run.m.content = ramp(3000 + seed * 1111, static_cast<uint8_t>(seed));
        // The starting sizes are 4111, 5222 and 6333 bytes, so with 2048 bytes to a page even the
        // shortest file spans three pages.
        ASSERT_TRUE(start_with(run.m.content, 2048));
        for (int i = 0; i < 400; ++i) {
            std::string what;
            run.step(i, &what);
            if (HasFatalFailure()) {
                FAIL() << "seed " << seed << " step " << i << ": " << what;
            }
            // The piece list is checked before logical_content() walks it below.
            ASSERT_TRUE(check_pieces()) << "seed " << seed << " step " << i << ": " << what;
            ASSERT_EQ(store.current->length, run.m.content.size())
                << "seed " << seed << " step " << i << ": " << what;
            // Together these two show that the command read exactly the keys queued for it: it
            // wanted no more and left none behind.
            ASSERT_EQ(platform.keys_exhausted, 0) << "step " << i << ": " << what;
            ASSERT_FALSE(bios_key_ready()) << "step " << i << ": " << what;
            const BlockState* b = store.current_block;
            if (run.m.block_fixed) {
                ASSERT_EQ(b->phase, BLOCK_FIXED) << "step " << i << ": " << what;
                ASSERT_EQ(b->start, run.m.block_start) << "step " << i << ": " << what;
                ASSERT_EQ(b->length, run.m.block_length) << "step " << i << ": " << what;
            }
            ASSERT_EQ(store.pocket_length, run.m.pocket.size());
            // Unsaved typing counts here too, since logical_content() lays a changed page over the
            // pieces.
            ASSERT_EQ(logical_content(), run.m.content)
                << "seed " << seed << " step " << i << ": " << what;
        }
        // The file on disk is compared only after the saving close; the pocket must outlive that
        // close with its bytes unchanged.
        ASSERT_TRUE(close_file(true));
        EXPECT_EQ(read_file("data.bin"), run.m.content) << "seed " << seed;
        EXPECT_EQ(pocket_content(), run.m.pocket) << "seed " << seed;
    }
}

}  // namespace

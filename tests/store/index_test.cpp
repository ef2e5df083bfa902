// The piece index against a plain list model: random swaps of spans (new pieces, detached spans
// linked in again as undo and redo do), lookups by address against a linear walk of the model,
// and the index's invariants (thread = tree order, subtree figures, parents, heap order, height)
// after every step. The pieces here name no stream: only the index is looked at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "store/internal.h"
#include "store/store.h"

namespace {

struct Swap {
    Piece** link;
    Piece* old_first;
    Piece* old_last;
    Piece* new_first;
    Piece* new_last;
    Piece* after;
    std::vector<Piece*> old_model;  // the pieces swapped out and in, in order
    std::vector<Piece*> new_model;
    size_t at;  // index in the model of the span's first piece
};

struct IndexTest : ::testing::Test {
    FileSlot* slot = nullptr;
    std::vector<Piece*> model;  // the list, in order
    std::vector<Swap> done;     // swaps made, latest last
    std::vector<Swap> undone;   // swaps taken back, latest last
    std::mt19937 random{7};

    void SetUp() override {
        store_reset();
        slot = store.current;
    }

    void TearDown() override {
        for (Swap& s : done) {
            free_all(s.old_model);
        }
        for (Swap& s : undone) {
            free_all(s.new_model);
        }
        free_all(model);
        slot->pieces = nullptr;
        slot->index_root = nullptr;
        store_reset();
    }

    static void free_all(std::vector<Piece*>& pieces) {
        for (Piece* p : pieces) {
            free(p);
        }
        pieces.clear();
    }

    Piece* fresh(uint64_t length) {
        Piece* p = new_piece();
        p->length = length;
        return p;
    }

    // Lengths of 0 (allowed anywhere) now and then, most of them a few bytes.
    uint64_t some_length() {
        return random() % 6 == 0 ? 0 : 1 + random() % 50;
    }

    Piece** link_before(size_t at) {
        return at == 0 ? &slot->pieces : &model[at - 1]->next;
    }

    // Swaps model[from, to) for count fresh pieces.
    void replace(size_t from, size_t to, size_t count) {
        Swap s{};
        s.at = from;
        s.link = link_before(from);
        s.old_model.assign(model.begin() + static_cast<long>(from),
                           model.begin() + static_cast<long>(to));
        for (size_t i = 0; i < count; ++i) {
            s.new_model.push_back(fresh(some_length()));
        }
        for (size_t i = 0; i + 1 < count; ++i) {
            s.new_model[i]->next = s.new_model[i + 1];
        }
        s.old_first = from < to ? model[from] : nullptr;
        s.old_last = from < to ? model[to - 1] : nullptr;
        s.new_first = count > 0 ? s.new_model.front() : nullptr;
        s.new_last = count > 0 ? s.new_model.back() : nullptr;
        s.after = to < model.size() ? model[to] : nullptr;
        swap_span(slot, s.link, s.old_first, s.old_last, s.new_first, s.new_last, s.after);
        model.erase(model.begin() + static_cast<long>(from), model.begin() + static_cast<long>(to));
        model.insert(model.begin() + static_cast<long>(from), s.new_model.begin(),
                     s.new_model.end());
        done.push_back(s);
        for (Swap& u : undone) {
            free_all(u.new_model);
        }
        undone.clear();
    }

    // Takes the latest swap back (its old span linked in again), or makes the latest taken
    // back again.
    void relink(bool back) {
        std::vector<Swap>& from = back ? done : undone;
        Swap s = from.back();
        from.pop_back();
        const std::vector<Piece*>& out = back ? s.new_model : s.old_model;
        const std::vector<Piece*>& in = back ? s.old_model : s.new_model;
        swap_span(slot, s.link, out.empty() ? nullptr : out.front(),
                  out.empty() ? nullptr : out.back(), in.empty() ? nullptr : in.front(),
                  in.empty() ? nullptr : in.back(), s.after);
        model.erase(model.begin() + static_cast<long>(s.at),
                    model.begin() + static_cast<long>(s.at + out.size()));
        model.insert(model.begin() + static_cast<long>(s.at), in.begin(), in.end());
        (back ? undone : done).push_back(s);
    }

    // The list, the index and every lookup agree with the model.
    void check(const char* what, int step) {
        ASSERT_TRUE(check_index(slot)) << what << " " << step;
        std::vector<Piece*> list;
        for (Piece* p = slot->pieces; p != nullptr; p = p->next) {
            list.push_back(p);
        }
        ASSERT_EQ(list, model) << what << " " << step;
        uint64_t total = 0;
        for (const Piece* p : model) {
            total += p->length;
        }
        Piece* root = piece_index(slot);
        ASSERT_EQ(root != nullptr ? root->tree_length : 0, total);
        // The height stays logarithmic (a treap's is about 2.5 log2 n on average).
        if (model.size() > 16) {
            EXPECT_LE(index_depth(root), 6 * std::log2(static_cast<double>(model.size())))
                << what << " " << step;
        }
        for (int k = 0; k < 8; ++k) {
            uint64_t target = random() % (total + 2);
            for (bool beyond : {false, true}) {
                uint64_t start = 0;
                Piece* want = nullptr;
                uint64_t want_start = 0;
                for (Piece* p : model) {
                    uint64_t end = start + p->length;
                    if (beyond ? end > target : end >= target) {
                        want = p;
                        want_start = start;
                        break;
                    }
                    start = end;
                }
                uint64_t got_start = 1;
                ASSERT_EQ(index_reaching(slot, target, beyond, &got_start), want)
                    << what << " " << step << " target " << target << " beyond " << beyond;
                ASSERT_EQ(got_start, want != nullptr ? want_start : 0);
            }
        }
        for (size_t i = 0; i <= model.size(); i += 1 + model.size() / 5) {
            Piece* p = i < model.size() ? model[i] : nullptr;
            ASSERT_EQ(index_before(slot, p), i > 0 ? model[i - 1] : nullptr) << what << " " << i;
        }
    }
};

TEST_F(IndexTest, RandomSwapsUndoAndRedoKeepTheIndexTheListsAndFindEveryAddress) {
    // Start as a load does: one piece, linked by hand (the index is built at its first use).
    model.push_back(fresh(1000));
    slot->pieces = model.front();
    pieces_changed();
    check("start", 0);
    for (int step = 0; step < 3000; ++step) {
        unsigned what = static_cast<unsigned>(random() % 10);
        if (what < 2 && !done.empty()) {
            relink(true);
            check("take back", step);
        } else if (what < 3 && !undone.empty()) {
            relink(false);
            check("make again", step);
        } else {
            // Mostly short spans, now and then a long one; never an empty list at the end.
            size_t from = random() % (model.size() + 1);
            size_t most =
                random() % 20 == 0 ? model.size() - from : std::min<size_t>(3, model.size() - from);
            size_t to = from + random() % (most + 1);
            size_t count = random() % 4;
            if (count == 0 && to - from == model.size()) {
                count = 1;
            }
            replace(from, to, count);
            check("swap", step);
        }
        if (step % 500 == 250) {
            // Something relinked the list by hand: the index is rebuilt from it.
            pieces_changed();
            check("rebuilt", step);
        }
    }
    // Everything taken back: the one piece of the start.
    while (!done.empty()) {
        relink(true);
    }
    check("all taken back", 0);
    ASSERT_EQ(model.size(), 1u);
    EXPECT_EQ(model.front()->length, 1000u);
}

TEST_F(IndexTest, ALongListBuiltByHandIsIndexedBalancedAndSwappedAtBothEnds) {
    constexpr size_t N = 100000;
    for (size_t i = 0; i < N; ++i) {
        model.push_back(fresh(i % 7));
        if (i > 0) {
            model[i - 1]->next = model[i];
        }
    }
    slot->pieces = model.front();
    pieces_changed();
    check("built", 0);
    EXPECT_LE(index_depth(piece_index(slot)), 60u);
    replace(0, 1, 2);
    check("head", 0);
    replace(model.size(), model.size(), 1);
    check("end", 0);
    replace(model.size() / 2, model.size() / 2 + 1000, 0);
    check("middle", 0);
    relink(true);
    check("middle back", 0);
}

}  // namespace

namespace {

TEST_F(IndexTest, TheCheckFindsABrokenIndex) {
    for (size_t i = 0; i < 64; ++i) {
        model.push_back(fresh(1 + i % 5));
        if (i > 0) {
            model[i - 1]->next = model[i];
        }
    }
    slot->pieces = model.front();
    pieces_changed();
    Piece* root = piece_index(slot);
    ASSERT_TRUE(check_index(slot));
    Piece* child = root->left != nullptr ? root->left : root->right;
    ASSERT_NE(child, nullptr);
    // Each fault alone, then put back.
    ++child->tree_length;
    EXPECT_FALSE(check_index(slot)) << "a subtree length";
    --child->tree_length;
    ++child->tree_count;
    EXPECT_FALSE(check_index(slot)) << "a subtree count";
    --child->tree_count;
    child->parent = child;
    EXPECT_FALSE(check_index(slot)) << "a parent link";
    child->parent = root;
    uint32_t priority = child->priority;
    child->priority = root->priority + 1 > root->priority ? root->priority + 1 : root->priority;
    if (child->priority > root->priority) {
        EXPECT_FALSE(check_index(slot)) << "the heap order";
    }
    child->priority = priority;
    // The thread and the tree disagree: two pieces left out of the list.
    std::swap(model[10]->next, model[11]->next);
    std::swap(model[9]->next, model[10]->next);
    EXPECT_FALSE(check_index(slot)) << "the thread";
    std::swap(model[9]->next, model[10]->next);
    std::swap(model[10]->next, model[11]->next);
    EXPECT_TRUE(check_index(slot));
}

}  // namespace

// The piece index: a treap over the slot's pieces in list order, each node holding the bytes
// and the count of its subtree, so that the piece at an address, a piece's neighbour before it
// and a span's place in the list are found in O(log n) whatever the number of pieces.
//
//   slot->pieces ... next ... next     the list: the in-order thread of the tree, which every
//                                      walker follows as before
//   slot->index_root                   the tree over the same pieces; valid while
//                                      slot->index_generation == store.piece_generation
//
// Every change that goes through swap_span (store_replace, taking a change back, making it
// again) keeps both in step in O(log n). Whatever else relinks or resizes pieces (a load, the
// list a save leaves, a repair after a failed save) calls pieces_changed, after which the
// tree is rebuilt from the list in O(n) at its next use.
//
// A span detached by a swap keeps its own tree (the one split off), so that linking it in
// again costs O(log n) too: its root is found from any of its pieces by the parent links.
// Fresh pieces (tree_count 0) are made into a tree when they are linked in.
#include <cstdint>
#include <vector>

#include "store/internal.h"
#include "store/store.h"

namespace {

uint32_t random_state = 0x9E3779B9u;

// xorshift32: the priorities need only be spread, not unpredictable.
uint32_t next_priority() {
    uint32_t x = random_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random_state = x;
    return x;
}

uint32_t count_of(const Piece* p) {
    return p != nullptr ? p->tree_count : 0;
}

uint64_t length_of(const Piece* p) {
    return p != nullptr ? p->tree_length : 0;
}

// Sets a node's subtree figures from its children's and makes them point at it.
void pull(Piece* p) {
    p->tree_count = 1 + count_of(p->left) + count_of(p->right);
    p->tree_length = p->length + length_of(p->left) + length_of(p->right);
    if (p->left != nullptr) {
        p->left->parent = p;
    }
    if (p->right != nullptr) {
        p->right->parent = p;
    }
}

// The tree of a and then b (every piece of a before every piece of b).
Piece* merge(Piece* a, Piece* b) {
    if (a == nullptr) {
        return b;
    }
    if (b == nullptr) {
        return a;
    }
    if (a->priority >= b->priority) {
        a->right = merge(a->right, b);
        pull(a);
        return a;
    }
    b->left = merge(a, b->left);
    pull(b);
    return b;
}

// Splits t into its first k pieces (*first) and the rest (*rest).
void split(Piece* t, uint32_t k, Piece** first, Piece** rest) {
    if (t == nullptr) {
        *first = nullptr;
        *rest = nullptr;
        return;
    }
    if (count_of(t->left) >= k) {
        split(t->left, k, first, &t->left);
        pull(t);
        *rest = t;
    } else {
        split(t->right, k - count_of(t->left) - 1, &t->right, rest);
        pull(t);
        *first = t;
    }
}

Piece* as_root(Piece* p) {
    if (p != nullptr) {
        p->parent = nullptr;
    }
    return p;
}

// Builds a tree over the chain first .. last (last included; null last: to the chain's end)
// in O(n): a Cartesian tree by a stack of the right spine, then the figures bottom up.
Piece* build(Piece* first, const Piece* last) {
    std::vector<Piece*> spine;
    std::vector<Piece*> order;
    for (Piece* p = first; p != nullptr; p = p->next) {
        p->priority = next_priority();
        p->left = nullptr;
        p->right = nullptr;
        Piece* popped = nullptr;
        while (!spine.empty() && spine.back()->priority < p->priority) {
            popped = spine.back();
            spine.pop_back();
        }
        p->left = popped;
        if (!spine.empty()) {
            spine.back()->right = p;
        }
        spine.push_back(p);
        order.push_back(p);
        if (p == last) {
            break;
        }
    }
    if (spine.empty()) {
        return nullptr;
    }
    // Children come before their parents when the nodes are taken by decreasing depth; a
    // post-order walk does that without recursion.
    std::vector<Piece*> stack{spine.front()};
    std::vector<Piece*> post;
    post.reserve(order.size());
    while (!stack.empty()) {
        Piece* p = stack.back();
        stack.pop_back();
        post.push_back(p);
        if (p->left != nullptr) {
            stack.push_back(p->left);
        }
        if (p->right != nullptr) {
            stack.push_back(p->right);
        }
    }
    for (auto it = post.rbegin(); it != post.rend(); ++it) {
        pull(*it);
    }
    return as_root(spine.front());
}

// The position of p in its tree (the pieces before it).
uint32_t rank_of(const Piece* p) {
    uint32_t rank = count_of(p->left);
    for (; p->parent != nullptr; p = p->parent) {
        if (p == p->parent->right) {
            rank += count_of(p->parent->left) + 1;
        }
    }
    return rank;
}

Piece* root_of(Piece* p) {
    while (p->parent != nullptr) {
        p = p->parent;
    }
    return p;
}

bool index_valid(const FileSlot* slot) {
    return slot->index_root != nullptr && slot->index_generation == store.piece_generation;
}

}  // namespace

Piece* piece_index(FileSlot* slot) {
    if (slot->pieces == nullptr) {
        slot->index_root = nullptr;
        return nullptr;
    }
    if (!index_valid(slot)) {
        slot->index_root = build(slot->pieces, nullptr);
        slot->index_generation = store.piece_generation;
    }
    return slot->index_root;
}

Piece* index_reaching(FileSlot* slot, uint64_t target, bool beyond, uint64_t* start) {
    Piece* t = piece_index(slot);
    uint64_t base = 0;
    while (t != nullptr) {
        uint64_t left_end = base + length_of(t->left);
        if (t->left != nullptr && (beyond ? left_end > target : left_end >= target)) {
            t = t->left;
            continue;
        }
        uint64_t end = left_end + t->length;
        if (beyond ? end > target : end >= target) {
            *start = left_end;
            return t;
        }
        base = end;
        t = t->right;
    }
    *start = 0;
    return nullptr;
}

Piece* index_before(FileSlot* slot, Piece* p) {
    if (p == nullptr) {
        Piece* t = piece_index(slot);
        while (t != nullptr && t->right != nullptr) {
            t = t->right;
        }
        return t;
    }
    (void)piece_index(slot);
    if (p->left != nullptr) {
        p = p->left;
        while (p->right != nullptr) {
            p = p->right;
        }
        return p;
    }
    while (p->parent != nullptr && p == p->parent->left) {
        p = p->parent;
    }
    return p->parent;
}

void swap_span(FileSlot* slot, Piece** link, Piece* old_first, Piece* old_last, Piece* new_first,
               Piece* new_last, Piece* after) {
    Piece* root = piece_index(slot);  // valid before the thread changes
    uint32_t from = old_first != nullptr ? rank_of(old_first)
                    : after != nullptr   ? rank_of(after)
                                         : count_of(root);
    uint32_t to = old_first != nullptr ? rank_of(old_last) + 1 : from;
    Piece* head = nullptr;
    Piece* rest = nullptr;
    Piece* old_span = nullptr;
    Piece* tail = nullptr;
    split(root, from, &head, &rest);
    split(as_root(rest), to - from, &old_span, &tail);
    (void)as_root(old_span);  // the detached span keeps its own tree
    Piece* span = nullptr;
    if (new_first != nullptr) {
        span = new_first->tree_count == 0 ? build(new_first, new_last) : root_of(new_first);
    }
    // The thread.
    if (new_last != nullptr) {
        new_last->next = after;
    }
    *link = new_first != nullptr ? new_first : after;
    // The tree, valid again under the new generation (the other slot's list is untouched).
    FileSlot* other = &store.slots[0] == slot ? &store.slots[1] : &store.slots[0];
    bool other_valid = index_valid(other);
    pieces_changed();
    slot->index_root = as_root(merge(merge(as_root(head), span), as_root(tail)));
    slot->index_generation = store.piece_generation;
    if (other_valid) {
        other->index_generation = store.piece_generation;
    }
    if (slot->pieces == nullptr) {
        slot->index_root = nullptr;
    }
}

bool check_index(const FileSlot* slot) {
    if (!index_valid(slot)) {
        return true;  // stale: rebuilt from the list at its next use
    }
    if (slot->index_root->parent != nullptr) {
        return false;
    }
    // In-order walk of the tree beside the thread, each node's figures and heap order checked.
    const Piece* thread = slot->pieces;
    std::vector<const Piece*> stack;
    const Piece* t = slot->index_root;
    uint32_t seen = 0;
    while (t != nullptr || !stack.empty()) {
        while (t != nullptr) {
            stack.push_back(t);
            t = t->left;
        }
        t = stack.back();
        stack.pop_back();
        if (t != thread) {
            return false;
        }
        thread = thread->next;
        ++seen;
        for (const Piece* child : {t->left, t->right}) {
            if (child != nullptr && (child->parent != t || child->priority > t->priority)) {
                return false;
            }
        }
        if (t->tree_count != 1 + count_of(t->left) + count_of(t->right) ||
            t->tree_length != t->length + length_of(t->left) + length_of(t->right)) {
            return false;
        }
        t = t->right;
    }
    return thread == nullptr && seen == slot->index_root->tree_count;
}

uint32_t index_depth(const Piece* t) {
    if (t == nullptr) {
        return 0;
    }
    uint32_t l = index_depth(t->left);
    uint32_t r = index_depth(t->right);
    return 1 + (l > r ? l : r);
}

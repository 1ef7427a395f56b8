#pragma once
// A list kept in arrival order whose entries are found by one field in constant
// time, so that merging a long list into a long list stays linear. It is read
// like a vector and changed only through its own operations, which keep the
// indexes in step with the entries.
//
// `Key` (a pointer to a data member) identifies an entry: `put` replaces the
// first entry with an equal key, else appends. An absent optional key is one
// value like any other. `FirstBy` (a pointer to an optional data member, or
// nullptr) adds a second look-up: the first entry whose field holds a value.
//
// A change that fails (an allocation, or a copy of a key) leaves the list and
// its indexes as they were: allocating steps come first or are undone.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane {
namespace keyed_list_detail {

// Every slot holding a value, in list order; the first one answers `first_with`.
// A value with no slot has no entry, so a set is never empty.
template <class T, auto Member>
struct FirstIndex {
    using Field = std::remove_cvref_t<decltype(std::declval<const T&>().*Member)>;
    using type = std::unordered_map<typename Field::value_type, std::set<std::size_t>>;
};
template <class T>
struct FirstIndex<T, nullptr> {
    struct type {};
};

// Runs `undo` on leaving the scope unless `keep` was called.
template <class F>
class Undo {
public:
    explicit Undo(F undo) : undo_(std::move(undo)) {}
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    ~Undo() {
        if (armed_) undo_();
    }
    void keep() { armed_ = false; }

private:
    F undo_;
    bool armed_ = true;
};

}  // namespace keyed_list_detail

template <class T, auto Key, auto FirstBy = nullptr>
class KeyedList {
    // Entries move without failing, so only the index steps need undoing.
    static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>);

    template <auto Member>
    using FieldOf = std::remove_cvref_t<decltype(std::declval<const T&>().*Member)>;
    using KeyType = FieldOf<Key>;
    static constexpr bool has_first_by = !std::is_null_pointer_v<decltype(FirstBy)>;
    using FirstIndex = typename keyed_list_detail::FirstIndex<T, FirstBy>::type;
    using KeyIndex = std::unordered_map<KeyType, std::size_t>;  // key -> slot of its first entry

public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

    KeyedList() = default;
    KeyedList(const KeyedList&) = default;
    KeyedList(KeyedList&&) = default;
    KeyedList& operator=(KeyedList&&) = default;
    // Member-wise copying could fail between the list and its indexes.
    KeyedList& operator=(const KeyedList& other) {
        if (this != &other) *this = KeyedList(other);
        return *this;
    }

    // The list becomes `entries` as given, duplicates included; `put` then
    // replaces the first of equal keys.
    KeyedList& operator=(std::vector<T> entries) {
        assign(std::move(entries));
        return *this;
    }

    const std::vector<T>& entries() const { return entries_; }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const T& operator[](std::size_t i) const { return entries_[i]; }

    void put(T entry) {
        if (const auto it = by_key_.find(entry.*Key); it != by_key_.end()) {
            replace(it->second, std::move(entry));
            return;
        }
        const std::size_t slot = entries_.size();
        entries_.push_back(std::move(entry));
        keyed_list_detail::Undo drop_entry([this] { entries_.pop_back(); });
        const auto key = by_key_.try_emplace(entries_.back().*Key, slot).first;
        if constexpr (has_first_by) {
            keyed_list_detail::Undo drop_key([this, key] { by_key_.erase(key); });
            add_slot(first_, entries_.back().*FirstBy, slot);
            drop_key.keep();
        }
        drop_entry.keep();
    }

    // Room for `more` entries, so that a long list merged at once is moved into
    // place only once; capacity still grows geometrically over many merges.
    void reserve_more(std::size_t more) {
        const std::size_t needed = entries_.size() + more;
        if (needed > entries_.capacity()) entries_.reserve(std::max(needed, 2 * entries_.capacity()));
    }

    // The first entry whose `FirstBy` field holds `value`, or null.
    template <class Value>
        requires has_first_by
    const T* first_with(const Value& value) const {
        const auto it = first_.find(value);
        return it == first_.end() ? nullptr : &entries_[*it->second.begin()];
    }

    friend bool operator==(const KeyedList& a, const KeyedList& b) { return a.entries_ == b.entries_; }
    friend bool operator==(const KeyedList& a, const std::vector<T>& b) { return a.entries_ == b; }

private:
    // The indexes are built aside and moved in only once they are whole.
    void assign(std::vector<T> entries) {
        KeyIndex by_key;
        FirstIndex first;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            by_key.try_emplace(entries[i].*Key, i);
            if constexpr (has_first_by) add_slot(first, entries[i].*FirstBy, i);
        }
        entries_ = std::move(entries);
        by_key_ = std::move(by_key);
        first_ = std::move(first);
    }

    void replace(std::size_t slot, T entry) {
        T& known = entries_[slot];
        if constexpr (has_first_by) {
            if (known.*FirstBy != entry.*FirstBy) {
                add_slot(first_, entry.*FirstBy, slot);
                remove_slot(known.*FirstBy, slot);
            }
        }
        known = std::move(entry);
    }

    template <class Value>
    static void add_slot(FirstIndex& first, const std::optional<Value>& value, std::size_t slot) {
        if (!value) return;
        const auto [it, created] = first.try_emplace(*value);
        // Slots mostly arrive in increasing order; elsewhere the hint costs a search.
        if (!created) {
            it->second.insert(it->second.end(), slot);
            return;
        }
        keyed_list_detail::Undo drop_value([&first, it] { first.erase(it); });
        it->second.insert(slot);
        drop_value.keep();
    }

    template <class Value>
    void remove_slot(const std::optional<Value>& value, std::size_t slot) {
        if (!value) return;
        const auto it = first_.find(*value);
        it->second.erase(slot);
        if (it->second.empty()) first_.erase(it);
    }

    std::vector<T> entries_;
    KeyIndex by_key_;
    [[no_unique_address]] FirstIndex first_;
};

}  // namespace tolvane

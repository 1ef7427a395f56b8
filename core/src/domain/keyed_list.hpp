#pragma once
// A list kept in arrival order whose entries are found by one field in constant
// time, so that merging a long list into a long list stays linear. It is read
// like a vector and changed only through its own operations, which keep the
// index in step with the entries.
//
// `Key` (a pointer to a data member) identifies an entry: `put` replaces the
// first entry with an equal key, else appends. An absent optional key is one
// value like any other. `FirstBy` (a pointer to an optional data member, or
// nullptr) adds a second look-up: the first entry whose field holds a value.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane {
namespace keyed_list_detail {

template <class T, auto Member>
struct FirstIndex {
    using Field = std::remove_cvref_t<decltype(std::declval<const T&>().*Member)>;
    using type = std::unordered_map<typename Field::value_type, std::size_t>;
};
template <class T>
struct FirstIndex<T, nullptr> {
    struct type {};
};

}  // namespace keyed_list_detail

template <class T, auto Key, auto FirstBy = nullptr>
class KeyedList {
    template <auto Member>
    using FieldOf = std::remove_cvref_t<decltype(std::declval<const T&>().*Member)>;
    using KeyType = FieldOf<Key>;
    static constexpr bool has_first_by = !std::is_null_pointer_v<decltype(FirstBy)>;

public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;
    using size_type = std::size_t;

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
        const auto [it, added] = by_key_.try_emplace(entry.*Key, entries_.size());
        if (added) {
            if constexpr (has_first_by) note_first(entry, entries_.size());
            entries_.push_back(std::move(entry));
            return;
        }
        T& known = entries_[it->second];
        if constexpr (has_first_by) {
            // The replaced entry may have been the first with its value; finding
            // the next one waits until someone asks.
            if (known.*FirstBy != entry.*FirstBy) first_stale_ = true;
        }
        known = std::move(entry);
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
    const T* first_with(const Value& value) {
        if (first_stale_) {
            first_.clear();
            first_stale_ = false;
            for (std::size_t i = 0; i < entries_.size(); ++i) note_first(entries_[i], i);
        }
        const auto it = first_.find(value);
        return it == first_.end() ? nullptr : &entries_[it->second];
    }

    friend bool operator==(const KeyedList& a, const KeyedList& b) { return a.entries_ == b.entries_; }
    friend bool operator==(const KeyedList& a, const std::vector<T>& b) { return a.entries_ == b; }

private:
    using FirstIndex = typename keyed_list_detail::FirstIndex<T, FirstBy>::type;

    void assign(std::vector<T> entries) {
        entries_ = std::move(entries);
        by_key_.clear();
        for (std::size_t i = 0; i < entries_.size(); ++i) by_key_.try_emplace(entries_[i].*Key, i);
        if constexpr (has_first_by) first_stale_ = true;
    }

    void note_first(const T& entry, std::size_t i) {
        if (!first_stale_ && entry.*FirstBy) first_.try_emplace(*(entry.*FirstBy), i);
    }

    std::vector<T> entries_;
    std::unordered_map<KeyType, std::size_t> by_key_;  // key -> index of its first entry
    [[no_unique_address]] FirstIndex first_;
    bool first_stale_ = false;
};

}  // namespace tolvane

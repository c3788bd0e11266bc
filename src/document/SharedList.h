#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk
{
// A random-access iterator by index into a list with operator[]; the mutable one reaches each
// element through the list's non-const operator[], so a shared element is copied before it is
// handed out.
template <typename List, bool isConst> class IndexIterator
{
public:
    using Owner = std::conditional_t<isConst, const List, List>;
    using iterator_category = std::random_access_iterator_tag;
    using value_type = typename List::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<isConst, const value_type&, value_type&>;
    using pointer = std::conditional_t<isConst, const value_type*, value_type*>;

    IndexIterator() = default;
    IndexIterator (Owner* listIn, difference_type indexIn) : list (listIn), index (indexIn) {}
    operator IndexIterator<List, true>() const { return {list, index}; }

    reference operator*() const { return (*list)[(size_t) index]; }
    pointer operator->() const { return &(*list)[(size_t) index]; }
    reference operator[] (difference_type n) const { return (*list)[(size_t) (index + n)]; }

    IndexIterator& operator++() { return ++index, *this; }
    IndexIterator& operator--() { return --index, *this; }
    IndexIterator operator++ (int) { return {list, index++}; }
    IndexIterator operator-- (int) { return {list, index--}; }
    IndexIterator& operator+= (difference_type n) { return index += n, *this; }
    IndexIterator& operator-= (difference_type n) { return index -= n, *this; }
    IndexIterator operator+ (difference_type n) const { return {list, index + n}; }
    IndexIterator operator- (difference_type n) const { return {list, index - n}; }
    friend IndexIterator operator+ (difference_type n, const IndexIterator& it) { return it + n; }
    difference_type operator- (const IndexIterator& other) const { return index - other.index; }

    bool operator== (const IndexIterator& other) const { return index == other.index; }
    auto operator<=> (const IndexIterator& other) const { return index <=> other.index; }

    difference_type position() const { return index; }

private:
    Owner* list = nullptr;
    difference_type index = 0;
};

// A list whose copies share their elements: copying it copies pointers, and an element is copied
// only when it is reached for change through a list that shares it. Equal lists that share
// elements compare without reading them. Otherwise it behaves as a vector; references stay valid
// while the element is neither removed nor changed through another copy of the list.
template <typename T> class SharedList
{
public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = IndexIterator<SharedList, false>;
    using const_iterator = IndexIterator<SharedList, true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    SharedList() = default;
    SharedList (std::initializer_list<T> values)
    {
        for (const auto& value : values)
            push_back (value);
    }
    template <typename It> SharedList (It first, It last)
    {
        for (; first != last; ++first)
            push_back (*first);
    }

    size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
    void reserve (size_t count) { items.reserve (count); }
    void clear() { items.clear(); }

    const T& operator[] (size_t index) const { return *items[index]; }
    T& operator[] (size_t index) { return writable (index); }
    const T& at (size_t index) const { return *items.at (index); }
    T& at (size_t index) { return (void) items.at (index), writable (index); }
    const T& front() const { return *items.front(); }
    T& front() { return writable (0); }
    const T& back() const { return *items.back(); }
    T& back() { return writable (items.size() - 1); }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, (difference_type) items.size()}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, (difference_type) items.size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin() { return reverse_iterator (end()); }
    reverse_iterator rend() { return reverse_iterator (begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator (end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator (begin()); }

    void push_back (const T& value) { items.push_back (std::make_shared<T> (value)); }
    void push_back (T&& value) { items.push_back (std::make_shared<T> (std::move (value))); }
    template <typename... Args> T& emplace_back (Args&&... args)
    {
        items.push_back (std::make_shared<T> (std::forward<Args> (args)...));
        return *items.back();
    }
    void pop_back() { items.pop_back(); }

    iterator insert (const_iterator at, T value)
    {
        const auto index = at.position();
        items.insert (items.begin() + index, std::make_shared<T> (std::move (value)));
        return {this, index};
    }
    iterator erase (const_iterator at) { return erase (at, at + 1); }
    iterator erase (const_iterator first, const_iterator last)
    {
        items.erase (items.begin() + first.position(), items.begin() + last.position());
        return {this, first.position()};
    }
    void resize (size_t count)
    {
        if (count < items.size())
            items.resize (count);
        while (items.size() < count)
            items.push_back (std::make_shared<T>());
    }

    bool operator== (const SharedList& other) const
    {
        return items.size() == other.items.size()
               && std::equal (items.begin(), items.end(), other.items.begin(),
                              [] (const auto& a, const auto& b) { return a == b || *a == *b; });
    }

    // Removes the elements the predicate holds for, reading the others without copying them.
    template <typename Predicate> friend size_t erase_if (SharedList& list, Predicate predicate)
    {
        const auto before = list.items.size();
        std::erase_if (list.items, [&predicate] (const auto& item) { return predicate (std::as_const (*item)); });
        return before - list.items.size();
    }

    // The element itself, for sharing it with another list or telling it apart by identity.
    const std::shared_ptr<const T> shared (size_t index) const { return items[index]; }
    const T* identity (size_t index) const { return items[index].get(); }
    void push_back_shared (std::shared_ptr<const T> element)
    {
        items.push_back (std::const_pointer_cast<T> (std::move (element)));
    }
    // Gives element index the other's equal element, so that the two share it.
    void share (size_t index, const std::shared_ptr<const T>& element)
    {
        items[index] = std::const_pointer_cast<T> (element);
    }

private:
    T& writable (size_t index)
    {
        auto& item = items[index];
        if (item.use_count() > 1)
            item = std::make_shared<T> (std::as_const (*item));
        return *item;
    }

    std::vector<std::shared_ptr<T>> items;
};
} // namespace vesk

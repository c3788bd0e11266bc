#pragma once

#include "document/SharedList.h"

namespace vesk
{
// A list of small values kept in chunks of chunkSize that copies share: copying it copies one
// pointer a chunk, and a change copies only the chunks it touches (appending, the last one;
// inserting or removing, those from the place on). Every chunk but the last is full. Otherwise it
// behaves as a vector; references stay valid until the next change of the list.
template <typename T, size_t chunkSize = 1024> class ChunkedList
{
public:
    using Chunk = std::vector<T>;
    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = IndexIterator<ChunkedList, false>;
    using const_iterator = IndexIterator<ChunkedList, true>;

    ChunkedList() = default;
    ChunkedList (std::initializer_list<T> values) { assign (values.begin(), values.end()); }
    template <typename It> ChunkedList (It first, It last) { assign (first, last); }
    ChunkedList (const std::vector<T>& values) { assign (values.begin(), values.end()); }

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    void reserve (size_t) {}
    void clear()
    {
        chunks.clear();
        count = 0;
    }

    const T& operator[] (size_t index) const { return (*chunks[index / chunkSize])[index % chunkSize]; }
    T& operator[] (size_t index) { return writable (index / chunkSize)[index % chunkSize]; }
    const T& front() const { return (*this)[0]; }
    T& front() { return (*this)[0]; }
    const T& back() const { return (*this)[count - 1]; }
    T& back() { return (*this)[count - 1]; }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, (difference_type) count}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, (difference_type) count}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    void push_back (const T& value)
    {
        if (count % chunkSize == 0)
        {
            auto chunk = std::make_shared<Chunk>();
            chunk->reserve (chunkSize);
            chunks.push_back (std::move (chunk));
        }
        writable (chunks.size() - 1).push_back (value);
        ++count;
    }
    template <typename... Args> T& emplace_back (Args&&... args)
    {
        push_back (T{std::forward<Args> (args)...});
        return back();
    }
    void pop_back()
    {
        writable (chunks.size() - 1).pop_back();
        if (--count % chunkSize == 0)
            chunks.pop_back();
    }

    iterator insert (const_iterator at, const T& value)
    {
        auto tail = takeFrom ((size_t) at.position());
        tail.insert (tail.begin() + (difference_type) (at.position() - (difference_type) count), value);
        append (tail);
        return {this, at.position()};
    }
    iterator erase (const_iterator at) { return erase (at, at + 1); }
    iterator erase (const_iterator first, const_iterator last)
    {
        const auto from = (size_t) first.position();
        auto tail = takeFrom (from);
        const auto skip = from - count;
        tail.erase (tail.begin() + (difference_type) skip,
                    tail.begin() + (difference_type) (skip + (size_t) (last.position() - first.position())));
        append (tail);
        return {this, first.position()};
    }
    void resize (size_t newCount)
    {
        while (count > newCount)
            pop_back();
        while (count < newCount)
            push_back (T{});
    }

    // Removes the elements the predicate holds for; chunks before the first of them stay shared.
    template <typename Predicate> friend size_t erase_if (ChunkedList& list, Predicate predicate)
    {
        const auto& constList = list;
        const auto first = std::find_if (constList.begin(), constList.end(), predicate);
        if (first == constList.end())
            return 0;
        const auto before = list.count;
        auto tail = list.takeFrom ((size_t) first.position());
        std::erase_if (tail, predicate);
        list.append (tail);
        return before - list.count;
    }

    bool operator== (const ChunkedList& other) const
    {
        return count == other.count
               && std::equal (chunks.begin(), chunks.end(), other.chunks.begin(),
                              [] (const auto& a, const auto& b) { return a == b || *a == *b; });
    }

    // The chunks, for telling them apart by identity (a text cache, say).
    size_t chunkCount() const { return chunks.size(); }
    const Chunk* chunkIdentity (size_t index) const { return chunks[index].get(); }
    const Chunk& chunk (size_t index) const { return *chunks[index]; }
    std::shared_ptr<const Chunk> sharedChunk (size_t index) const { return chunks[index]; }

private:
    template <typename It> void assign (It first, It last)
    {
        for (; first != last; ++first)
            push_back (*first);
    }

    Chunk& writable (size_t index)
    {
        auto& chunk = chunks[index];
        if (chunk.use_count() > 1)
        {
            auto copy = std::make_shared<Chunk>();
            copy->reserve (chunkSize);
            copy->assign (chunk->begin(), chunk->end());
            chunk = std::move (copy);
        }
        return *chunk;
    }

    // Removes the elements from the chunk holding index on and returns them; count is then the
    // index of the first of them.
    Chunk takeFrom (size_t index)
    {
        const auto first = std::min (index / chunkSize, chunks.size());
        Chunk tail;
        tail.reserve (count - first * chunkSize + 1);
        for (auto c = first; c < chunks.size(); ++c)
            tail.insert (tail.end(), chunks[c]->begin(), chunks[c]->end());
        chunks.resize (first);
        count = first * chunkSize;
        return tail;
    }

    void append (const Chunk& values)
    {
        for (const auto& value : values)
            push_back (value);
    }

    std::vector<std::shared_ptr<Chunk>> chunks;
    size_t count = 0;
};
} // namespace vesk

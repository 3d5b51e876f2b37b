// Collections of the expression parser.
//
//   TOCollection        owns its items: Release disposes an item it drops
//   TNoOwnerCollection  releases nothing (TExprCollection: one compilation's
//                       token list)
//   TSortedCollection   ordered by ItemKey under CompareKeys; FindKey is a
//                       binary search for the leftmost item not less than the
//                       key, so an item with an existing key goes in before
//                       the items with that key
//   TExpressList        the word list: sorted by Name ignoring ASCII case,
//                       with a second index AltNames of the words that have
//                       an alternative name; counts each word's lists
//                       (ListCount) and disposes a word that no list holds
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/expr/dbf_prsdef.h"

namespace dbf {

template <class T>
class TOCollection {
public:
    TOCollection() = default;
    virtual ~TOCollection() { ReleaseAll(); }
    TOCollection(const TOCollection&) = delete;
    TOCollection& operator=(const TOCollection&) = delete;

    virtual void Release(T* item) { delete item; }
    void ReleaseAll() {
        std::vector<T*> items;
        items.swap(items_);
        for (T* item : items) Release(item);
    }

    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    T* At(int32_t i) const { return items_[static_cast<size_t>(i)]; }
    void Add(T* item) { items_.push_back(item); }
    void Insert(int32_t i, T* item) { items_.insert(items_.begin() + i, item); }
    // Removes the item without releasing it.
    void Delete(int32_t i) { items_.erase(items_.begin() + i); }
    int32_t IndexOf(const T* item) const {
        for (size_t i = 0; i < items_.size(); ++i)
            if (items_[i] == item) return static_cast<int32_t>(i);
        return -1;
    }

protected:
    std::vector<T*> items_;
};

template <class T>
class TNoOwnerCollection : public TOCollection<T> {
public:
    ~TNoOwnerCollection() override { this->items_.clear(); }
    void Release(T*) override {}
};

using TExprCollection = TNoOwnerCollection<TExprWord>;

template <class T>
class TSortedCollection : public TOCollection<T> {
public:
    virtual const std::string& ItemKey(const T* item) const = 0;
    virtual int CompareKeys(const std::string& a, const std::string& b) const = 0;

    // True when key is present; index = leftmost item whose key is not less
    // than key.
    bool FindKey(const std::string& key, int32_t& index) const {
        int32_t lo = 0, hi = this->Count();
        while (lo < hi) {
            int32_t mid = lo + (hi - lo) / 2;
            if (CompareKeys(ItemKey(this->At(mid)), key) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        index = lo;
        return lo < this->Count() && CompareKeys(ItemKey(this->At(lo)), key) == 0;
    }
    virtual void InsertSorted(T* item) {
        int32_t index;
        FindKey(ItemKey(item), index);
        this->Insert(index, item);
    }
};

// Name comparison of word lists: only a..z/A..Z are folded.
int CompareTextAscii(const std::string& a, const std::string& b);

class TExpressShortList : public TSortedCollection<TExprWord> {
public:
    ~TExpressShortList() override { this->items_.clear(); }
    const std::string& ItemKey(const TExprWord* item) const override { return item->AltName(); }
    int CompareKeys(const std::string& a, const std::string& b) const override {
        return CompareTextAscii(a, b);
    }
    void Release(TExprWord*) override {}
    void CopyItems(const TExpressShortList& other) { items_ = other.items_; }
};

class TExpressList : public TSortedCollection<TExprWord> {
public:
    ~TExpressList() override;
    const std::string& ItemKey(const TExprWord* item) const override { return item->Name; }
    int CompareKeys(const std::string& a, const std::string& b) const override {
        return CompareTextAscii(a, b);
    }
    // Drops a word: out of AltNames, ListCount - 1, disposed at 0.
    void Release(TExprWord* item) override;

    // Adds the word to the names (and AltNames when it has one).
    void InsertSorted(TExprWord* item) override;
    // Adds every word of other: the same list as inserting them one by one
    // in their order, made in one merge (a parser loads some hundred words
    // each time it is made, once per index tag).
    void AddList(const TExpressList& other);
    // Replaces the words of this list by those of other, in other's very
    // order.
    void CopyList(const TExpressList& other);
    // Drops (Release) the word at index.
    void Remove(int32_t index);
    // Names first, then alternative names; index is the word's place in this
    // list (the first of its name).
    bool Search(const std::string& name, int32_t& index) const;
    // Position of this very word, -1 when absent.
    int32_t IndexOfWord(const TExprWord* word) const;

    const TExpressShortList& AltNames() const { return altNames_; }

private:
    TExpressShortList altNames_;
};

}  // namespace dbf

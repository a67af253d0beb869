#pragma once
// The owning, doubly linked pointer list with an on-demand index array for access by number.

#include <cstdint>
#include <memory>
#include <new>

template <class T> class CQuroList; // only the pointer form CQuroList<T*> exists

template <class T> class CQuroList<T*>
{
public:
    struct Node
    {
        T* pItem;
        Node* pPrev;
        Node* pNext;
        // The node lives inside its item's own allocation (AddTailEmbedded): the list never
        // frees it, and it goes with the item.
        bool bEmbedded;
    };

    CQuroList() = default;
    virtual ~CQuroList() { RemoveAll(1); }
    CQuroList(const CQuroList&) = delete;
    CQuroList& operator=(const CQuroList&) = delete;

    // Link item at the front or back; the index is left as it is (it goes stale). Returns the item,
    // or null when no node could be allocated, in which case the item stays with the caller.
    virtual T* AddHead(T* item)
    {
        Node* node = new (std::nothrow) Node{item, nullptr, m_pHead, false};
        if (!node) return nullptr;
        if (m_pHead)
            m_pHead->pPrev = node;
        else
            m_pTail = node;
        m_pHead = node;
        ++m_nCount;
        return item;
    }

    virtual T* AddTail(T* item)
    {
        Node* node = new (std::nothrow) Node{item, m_pTail, nullptr, false};
        if (!node) return nullptr;
        LinkTail(node);
        return item;
    }

    // Links item at the back with a node that the item's allocation holds, so that no node is
    // allocated; node must live as long as the item and belong to no other list.
    T* AddTailEmbedded(T* item, Node* node)
    {
        *node = Node{item, m_pTail, nullptr, true};
        LinkTail(node);
        return item;
    }

    // Frees every node; the items are deleted only when bDelete is set and the list owns them.
    virtual void RemoveAll(int bDelete)
    {
        const bool deleteItems = bDelete != 0 && m_bNoDelete == 0;
        Node* node = m_pHead;
        while (node)
        {
            // An embedded node goes with its item: everything is read from it first.
            Node* next = node->pNext;
            T* item = node->pItem;
            if (!node->bEmbedded) delete node;
            if (deleteItems) delete item;
            node = next;
        }
        m_pHead = m_pTail = nullptr;
        m_nCount = 0;
        ResetIndex();
    }

    virtual void DeleteAll() { RemoveAll(1); }

    // Replaces the index with one entry per node in list order (nothing for an empty list). A
    // short list keeps its index inside the list object, without an allocation.
    void BuildIndex() { BuildIndexIn(nullptr); }

    // BuildIndex into storage, room for GetCount() entries that the caller keeps for as long as
    // the list's nodes stay as they are; null storage: an array of the index's own.
    void BuildIndexIn(Node** storage)
    {
        ResetIndex();
        if (m_nCount <= 0) return;
        if (m_nCount <= kInlineIndex)
        {
            m_pIndex = m_inlineIndex;
        }
        else if (storage)
        {
            m_pIndex = storage;
            m_bIndexLent = true;
        }
        else
        {
            m_pIndex = new (std::nothrow) Node*[static_cast<size_t>(m_nCount)];
            if (!m_pIndex) return;
        }
        int32_t at = 0;
        for (Node* node = m_pHead; node; node = node->pNext)
            m_pIndex[at++] = node;
        m_nIndexCount = at;
    }

    // Item number i (0-based), or null when i is out of range. A stale index is rebuilt first.
    T* GetAt(int32_t i)
    {
        if (i < 0 || i >= m_nCount) return nullptr;
        if (m_nIndexCount != m_nCount) BuildIndex();
        if (m_nIndexCount == m_nCount) return m_pIndex[i]->pItem;
        // No memory for an index: walk the list instead.
        Node* node = m_pHead;
        while (i-- > 0)
            node = node->pNext;
        return node->pItem;
    }

    int32_t GetCount() const { return m_nCount; }
    int32_t GetIndexCount() const { return m_nIndexCount; }

    // Forward iteration over the items in list order: for (T* item : list).
    class const_iterator
    {
    public:
        explicit const_iterator(const Node* node) : m_pNode(node) {}
        T* operator*() const { return m_pNode->pItem; }
        const_iterator& operator++()
        {
            m_pNode = m_pNode->pNext;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_pNode == other.m_pNode; }
        bool operator!=(const const_iterator& other) const { return m_pNode != other.m_pNode; }

    private:
        const Node* m_pNode;
    };
    const_iterator begin() const { return const_iterator(m_pHead); }
    const_iterator end() const { return const_iterator(nullptr); }

private:
    static constexpr int32_t kInlineIndex = 4;

    void LinkTail(Node* node)
    {
        if (m_pTail)
            m_pTail->pNext = node;
        else
            m_pHead = node;
        m_pTail = node;
        ++m_nCount;
    }

    void ResetIndex()
    {
        if (m_pIndex != m_inlineIndex && !m_bIndexLent) delete[] m_pIndex;
        m_pIndex = nullptr;
        m_bIndexLent = false;
        m_nIndexCount = 0;
    }

    Node* m_pHead = nullptr;
    Node* m_pTail = nullptr;
    int32_t m_nCount = 0;
    Node** m_pIndex = nullptr; // m_inlineIndex, lent storage, or an array of its own
    bool m_bIndexLent = false;
    int32_t m_nIndexCount = 0;
    Node* m_inlineIndex[kInlineIndex] = {};

public:
    // 0: the list owns its items and deletes them when it removes them.
    int32_t m_bNoDelete = 0;
};

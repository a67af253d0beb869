#pragma once
// The owning, doubly linked pointer list with an on-demand index array for access by number.

#include <cstdint>
#include <memory>
#include <new>

template <class T> class CQuroList; // only the pointer form CQuroList<T*> exists

template <class T> class CQuroList<T*>
{
    struct Node
    {
        T* pItem;
        Node* pPrev;
        Node* pNext;
    };

public:
    CQuroList() = default;
    virtual ~CQuroList() { RemoveAll(1); }
    CQuroList(const CQuroList&) = delete;
    CQuroList& operator=(const CQuroList&) = delete;

    // Link item at the front or back; the index is left as it is (it goes stale). Returns the item,
    // or null when no node could be allocated, in which case the item stays with the caller.
    virtual T* AddHead(T* item)
    {
        Node* node = new (std::nothrow) Node{item, nullptr, m_pHead};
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
        Node* node = new (std::nothrow) Node{item, m_pTail, nullptr};
        if (!node) return nullptr;
        if (m_pTail)
            m_pTail->pNext = node;
        else
            m_pHead = node;
        m_pTail = node;
        ++m_nCount;
        return item;
    }

    // Frees every node; the items are deleted only when bDelete is set and the list owns them.
    virtual void RemoveAll(int bDelete)
    {
        const bool deleteItems = bDelete != 0 && m_bNoDelete == 0;
        Node* node = m_pHead;
        while (node)
        {
            Node* next = node->pNext;
            if (deleteItems) delete node->pItem;
            delete node;
            node = next;
        }
        m_pHead = m_pTail = nullptr;
        m_nCount = 0;
        m_pIndex.reset();
        m_nIndexCount = 0;
    }

    virtual void DeleteAll() { RemoveAll(1); }

    // Replaces the index with one entry per node in list order (nothing for an empty list).
    void BuildIndex()
    {
        m_pIndex.reset();
        m_nIndexCount = 0;
        if (m_nCount <= 0) return;
        m_pIndex.reset(new (std::nothrow) Node*[static_cast<size_t>(m_nCount)]);
        if (!m_pIndex) return;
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
    Node* m_pHead = nullptr;
    Node* m_pTail = nullptr;
    int32_t m_nCount = 0;
    std::unique_ptr<Node*[]> m_pIndex;
    int32_t m_nIndexCount = 0;

public:
    // 0: the list owns its items and deletes them when it removes them.
    int32_t m_bNoDelete = 0;
};

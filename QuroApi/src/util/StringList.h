#pragma once
// String lists: a doubly linked pointer list with an on-demand index (CEList), the list of
// share-counted text buffers that cuts a text at a separator (CEStringList), and a read cursor
// for fixed-width decimal fields (CEStringReader).

#include <cstddef>
#include <cstdint>
#include <new>

#include "util/EString.h"

// Root object with three overridable no-op operations.
class CEObject
{
public:
    virtual ~CEObject() = default;
    virtual void Debug(int) {}
    virtual void Clear() {}
    virtual int Check() { return 0; }
};

// A doubly linked list of element pointers P (to T). GetAt builds an index array on first use;
// every change of shape drops it.
template <class T, class P> class CEList : public CEObject
{
public:
    struct Node
    {
        P pElement;
        Node* pPrev;
        Node* pNext;
    };

    CEList() = default;
    CEList(const CEList&) = delete;
    CEList& operator=(const CEList&) = delete;
    ~CEList() override { RemoveAll(1); }

    // Removes every node and deletes the elements.
    void Clear() override { RemoveAll(1); }

    // Link element at the front / the back. Returns the element, or null when no node could be
    // allocated (the element then stays with the caller).
    virtual P AddHead(P element)
    {
        Node* node = new (std::nothrow) Node{element, nullptr, m_pHead};
        if (!node) return nullptr;
        if (m_pHead)
            m_pHead->pPrev = node;
        else
            m_pTail = node;
        m_pHead = node;
        ++m_nCount;
        DropIndex();
        return element;
    }

    virtual P AddTail(P element)
    {
        Node* node = new (std::nothrow) Node{element, m_pTail, nullptr};
        if (!node) return nullptr;
        if (m_pTail)
            m_pTail->pNext = node;
        else
            m_pHead = node;
        m_pTail = node;
        ++m_nCount;
        DropIndex();
        return element;
    }

    // Frees every node; with deleteElements set also deletes the element each node still holds.
    virtual void RemoveAll(int deleteElements)
    {
        Node* node = m_pHead;
        while (node)
        {
            Node* next = node->pNext;
            if (deleteElements) delete node->pElement;
            delete node;
            node = next;
        }
        m_pHead = nullptr;
        m_pTail = nullptr;
        m_nCount = 0;
        DropIndex();
    }

    // The element at a zero-based index, or null when the index is out of range.
    P GetAt(int index)
    {
        if (index < 0 || index >= m_nCount) return nullptr;
        if (m_nCount > 0 && !m_ppIndex && m_nIndexSize != m_nCount) BuildIndex();
        if (m_ppIndex) return m_ppIndex[index]->pElement;
        // Without an index (out of memory) walk the list.
        Node* node = m_pHead;
        for (int i = 0; i < index; ++i)
            node = node->pNext;
        return node->pElement;
    }

    int GetCount() const { return m_nCount; }
    Node* GetHeadNode() const { return m_pHead; }
    Node* GetTailNode() const { return m_pTail; }

private:
    void DropIndex()
    {
        delete[] m_ppIndex;
        m_ppIndex = nullptr;
        m_nIndexSize = 0;
    }

    void BuildIndex()
    {
        m_ppIndex = new (std::nothrow) Node*[static_cast<size_t>(m_nCount)];
        if (!m_ppIndex) return;
        int i = 0;
        for (Node* node = m_pHead; node; node = node->pNext)
            m_ppIndex[i++] = node;
        m_nIndexSize = m_nCount;
    }

    Node* m_pHead = nullptr;
    Node* m_pTail = nullptr;
    Node** m_ppIndex = nullptr;
    int32_t m_nCount = 0;
    int32_t m_nIndexSize = 0;
};

// A list of owned text buffers. Readers wrap an element in a CEStringPtr, which shares it
// through its share count for as long as the handle lives.
class CEStringList
{
public:
    CEStringList() = default;
    CEStringList(const CEStringList&) = delete;
    CEStringList& operator=(const CEStringList&) = delete;
    virtual ~CEStringList() { Clear(); }

    // Releases every element (a shared one loses one share, others are freed) and empties
    // the list.
    virtual void Clear();

    // Appends the pieces of the first n bytes of text cut at every occurrence of the m bytes of
    // separator (empty pieces included) and returns the count.
    int Split(const char* text, int n, const char* separator, int m);

    EString::_Buffer* GetAt(int index) { return m_list.GetAt(index); }
    int GetCount() const { return m_list.GetCount(); }
    // Removes all nodes; with deleteElements set deletes the elements regardless of shares.
    void RemoveAll(int deleteElements) { m_list.RemoveAll(deleteElements); }
    CEList<EString::_Buffer, EString::_Buffer*>& List() { return m_list; }

    // The leftmost position of the m bytes of pattern in the n bytes of text, or -1 (Horspool).
    static int Search(const char* text, int n, const char* pattern, int m);

private:
    CEList<EString::_Buffer, EString::_Buffer*> m_list;
};

// A read cursor over a zero-terminated text (not owned). Its fields are read and advanced
// directly by callers that compare literal bytes at the position.
class CEStringReader
{
public:
    explicit CEStringReader(const char* text);
    virtual ~CEStringReader() = default;

    // Reads a decimal field of width bytes (0: to the end of the text) at the position into
    // out, -1 when the field is not a number, and advances the position by the width.
    // Returns 1 when the text reaches the new position, else 0.
    int ReadInt(int& out, int width);

    const char* m_pText;
    int32_t m_nLength;
    int32_t m_nPos = 0;
};

#include <gtest/gtest.h>

#include <vector>

#include "protocol/QuroList.h"

namespace
{
// Items that record their deletion; the list deletes through the base's virtual destructor.
struct Base
{
    explicit Base(int value) : nValue(value) {}
    virtual ~Base() = default;
    int nValue;
};

struct Tracked : Base
{
    Tracked(int value, std::vector<int>& deleted) : Base(value), m_deleted(deleted) {}
    ~Tracked() override { m_deleted.push_back(nValue); }
    std::vector<int>& m_deleted;
};

std::vector<int> Values(const CQuroList<Base*>& list)
{
    std::vector<int> values;
    for (Base* item : list)
        values.push_back(item->nValue);
    return values;
}
} // namespace

TEST(CQuroList, KeepsHeadAndTailOrder)
{
    std::vector<int> deleted;
    CQuroList<Base*> list;
    Tracked* two = new Tracked(2, deleted);
    EXPECT_EQ(list.AddTail(two), two);
    list.AddTail(new Tracked(3, deleted));
    list.AddHead(new Tracked(1, deleted));
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.GetAt(0)->nValue, 1);
    EXPECT_EQ(list.GetAt(2)->nValue, 3);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(3), nullptr);
}

TEST(CQuroList, RebuildsAStaleIndexBeforeAccessByNumber)
{
    std::vector<int> deleted;
    CQuroList<Base*> list;
    list.AddTail(new Tracked(10, deleted));
    list.AddTail(new Tracked(20, deleted));
    list.BuildIndex();
    EXPECT_EQ(list.GetIndexCount(), 2);

    // Items added behind and in front after the index was built.
    list.AddTail(new Tracked(30, deleted));
    list.AddHead(new Tracked(5, deleted));
    EXPECT_EQ(list.GetIndexCount(), 2); // adding leaves the index alone
    EXPECT_EQ(list.GetAt(3)->nValue, 30);
    EXPECT_EQ(list.GetIndexCount(), 4);
    EXPECT_EQ(list.GetAt(0)->nValue, 5);
    EXPECT_EQ(list.GetAt(1)->nValue, 10);

    CQuroList<Base*> empty;
    empty.BuildIndex();
    EXPECT_EQ(empty.GetIndexCount(), 0);
    EXPECT_EQ(empty.GetAt(0), nullptr);
}

TEST(CQuroList, DeletesItemsOnlyWhenItOwnsThem)
{
    std::vector<int> deleted;
    Tracked kept1(1, deleted), kept2(2, deleted);
    {
        CQuroList<Base*> list;
        list.AddTail(&kept1);
        list.AddTail(&kept2);
        list.BuildIndex();
        list.RemoveAll(0); // unlink only
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_EQ(list.GetIndexCount(), 0);
        EXPECT_TRUE(deleted.empty());

        list.m_bNoDelete = 1;
        list.AddTail(&kept1);
        list.DeleteAll(); // does not delete while the flag is set
        EXPECT_EQ(list.GetCount(), 0);
        list.AddTail(&kept2);
    } // nor does the destructor
    EXPECT_TRUE(deleted.empty());

    {
        CQuroList<Base*> list;
        list.AddTail(new Tracked(7, deleted));
        list.AddTail(new Tracked(8, deleted));
        list.DeleteAll();
        EXPECT_EQ(deleted, (std::vector<int>{7, 8}));
        EXPECT_EQ(list.GetAt(0), nullptr);
        list.AddTail(new Tracked(9, deleted)); // usable again; the destructor deletes it
    }
    EXPECT_EQ(deleted, (std::vector<int>{7, 8, 9}));
}

// Items that carry their own node, mixed with ordinary ones: order, access by number on both
// sides of the short-list index, and deletion (an embedded node goes with its item; ASan sees
// any node freed twice or read after its item).
TEST(CQuroList, EmbeddedNodesLinkLikeOrdinaryOnesAndGoWithTheirItems)
{
    struct Carrier : Tracked
    {
        using Tracked::Tracked;
        CQuroList<Base*>::Node node{};
    };
    std::vector<int> deleted;
    for (int count : {1, 4, 5, 9})
    {
        deleted.clear();
        {
            CQuroList<Base*> list;
            std::vector<int> expected;
            for (int i = 0; i < count; ++i)
            {
                if (i % 2 == 0)
                {
                    auto* item = new Carrier(i, deleted);
                    EXPECT_EQ(list.AddTailEmbedded(item, &item->node), item);
                }
                else
                {
                    list.AddTail(new Tracked(i, deleted));
                }
                expected.push_back(i);
            }
            list.AddHead(new Tracked(-1, deleted));
            expected.insert(expected.begin(), -1);
            EXPECT_EQ(Values(list), expected) << count;
            list.BuildIndex();
            ASSERT_EQ(list.GetIndexCount(), count + 1);
            for (int i = 0; i <= count; ++i)
                EXPECT_EQ(list.GetAt(i)->nValue, expected[static_cast<size_t>(i)]) << count << " " << i;
        }
        EXPECT_EQ(deleted.size(), static_cast<size_t>(count + 1)) << count;
    }

    // Not owning them, the list leaves the items and their nodes alone.
    Carrier kept(1, deleted);
    deleted.clear();
    {
        CQuroList<Base*> list;
        list.m_bNoDelete = 1;
        list.AddTailEmbedded(&kept, &kept.node);
        EXPECT_EQ(list.GetAt(0), &kept);
    }
    EXPECT_TRUE(deleted.empty());
}

/*
 * Tests KeyHolder's ownership of a registry key handle against the standin's journal and
 * open-handle count. A move passes the handle on and empties the source, and assigning closes the
 * held key before taking the new one. A move onto itself keeps the key, and Close and Release each
 * leave nothing to close a second time.
 */
#include "probes/key_holder.h"
#include "support/standin_fixture.h"

#include <utility>

namespace {

class KeyHolderTest : public StandinTest {
protected:
    void SetUp() override
    {
        StandinTest::SetUp();
        standin::CreateKey("SOFTWARE\\A");
        standin::CreateKey("SOFTWARE\\B");
    }

    static HKEY Open(const char* path)
    {
        HKEY key = nullptr;
        // EXPECT rather than ASSERT, so a failed open reports and hands back nullptr.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), ERROR_SUCCESS);
        return key;
    }
};

TEST_F(KeyHolderTest, MovesOwnershipAndClosesEachKeyOnce)
{
    {
        KeyHolder a(Open("SOFTWARE\\A"));
        KeyHolder b(std::move(a));
        // The moved-from holder's state is part of its contract: empty, nothing left to close.
        EXPECT_EQ(a.Get(), nullptr); // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(standin::OpenHandles(), 1);

        b = KeyHolder(Open("SOFTWARE\\B")); // the key it held is closed first
        EXPECT_EQ(standin::OpenHandles(), 1);
        EXPECT_EQ(CountJournal("RegCloseKey SOFTWARE\\A"), 1);

        KeyHolder& self = b;
        b = std::move(self);
        EXPECT_NE(b.Get(), nullptr) << "a move onto itself keeps the key";
    }
    // Leaving the scope destroys b, which closes key B exactly once.
    EXPECT_EQ(CountJournal("RegCloseKey SOFTWARE\\B"), 1);
}

TEST_F(KeyHolderTest, CloseAndReleaseLeaveNothingToCloseTwice)
{
    KeyHolder a(Open("SOFTWARE\\A"));
    a.Close();
    a.Close();
    EXPECT_EQ(CountJournal("RegCloseKey"), 1);

    KeyHolder b(Open("SOFTWARE\\B"));
    const HKEY released = b.Release();
    EXPECT_EQ(b.Get(), nullptr);
    // Release passed ownership out, so the caller closes it, and it succeeds.
    EXPECT_EQ(RegCloseKey(released), ERROR_SUCCESS);
}

} // namespace

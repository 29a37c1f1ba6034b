// The executable's resources, read back the way Windows reads them.
#include "windows_suite.h"

#include <string>
#include <vector>

namespace {

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = suite::ProgramPath();
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
        ASSERT_NE(size, 0u) << path << " has no version resource (error " << GetLastError() << ")";
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block_.data()));
    }

    std::string String(const char* name)
    {
        void* value = nullptr;
        UINT length = 0;
        const std::string query = std::string("\\StringFileInfo\\040904b0\\") + name;
        if (!VerQueryValueA(block_.data(), query.c_str(), &value, &length) || value == nullptr)
            return "(missing)";
        return static_cast<const char*>(value);
    }

    std::vector<char> block_;
};

TEST_F(ImageTest, FixedVersionsAre1_0_0_3)
{
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block_.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000003u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000003u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(ImageTest, VersionStrings)
{
    EXPECT_EQ(String("FileVersion"), "1, 0, 0, 3");
    EXPECT_EQ(String("ProductVersion"), "1, 0, 0, 3");
    EXPECT_EQ(String("FileDescription"), "Outlook antivirus and antispam plugins reg/unreg application");
    EXPECT_EQ(String("InternalName"), "vorsel");
    EXPECT_EQ(String("OriginalFilename"), "vorsel.exe");
    EXPECT_EQ(String("PrivateBuild"), "3");
    EXPECT_EQ(String("SpecialBuild"), "3");
}

TEST(Manifest, HoldsOnlyAnEmptyAssemblyElement)
{
    HMODULE image = LoadLibraryExA(suite::ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr) << "error " << GetLastError();
    HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(found, nullptr) << "no manifest resource 1";
    const DWORD size = SizeofResource(image, found);
    const char* data = static_cast<const char*>(LockResource(LoadResource(image, found)));
    ASSERT_NE(data, nullptr);
    std::string manifest(data, size);
    FreeLibrary(image);

    // Drop the XML declaration and the white space between elements.
    if (manifest.compare(0, 5, "<?xml") == 0)
        manifest.erase(0, manifest.find("?>") + 2);
    std::string compact;
    for (char c : manifest) {
        if (c != '\r' && c != '\n')
            compact += c;
    }
    compact.erase(0, compact.find_first_not_of(" \t"));
    compact.erase(compact.find_last_not_of(" \t") + 1);
    EXPECT_EQ(compact, "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>");
}

} // namespace

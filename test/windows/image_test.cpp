// The executable's resources, read back the way Windows reads them.
#include "windows_suite.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each case reads the program's whole version resource once in SetUp, and the tests query it from
// block_, so a program without the resource fails every case at the first assertion.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = suite::ProgramPath();
        DWORD handle = 0;
        // A size of zero means no version resource or an unreadable file; GetLastError then tells
        // which, so it goes into the message.
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
        ASSERT_NE(size, 0u) << path << " has no version resource (error " << GetLastError() << ")";
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block_.data()));
    }

    // Returns "(missing)" instead of failing, so a value that is absent shows up as a readable
    // mismatch in the EXPECT_EQ that compares it.
    std::string String(const char* name)
    {
        void* value = nullptr;
        UINT length = 0;
        // Only the one string table named in this path is searched; a value kept under any other
        // table reads as missing.
        const std::string query = std::string("\\StringFileInfo\\040904b0\\") + name;
        if (!VerQueryValueA(block_.data(), query.c_str(), &value, &length) || value == nullptr)
            return "(missing)";
        return static_cast<const char*>(value);
    }

    // The buffer outlives every VerQueryValueA result, since those pointers point into it.
    std::vector<char> block_;
};

// The project's version, as the build gives it: a.b.c.d.
struct Version {
    // Parts that the version text does not give stay 0.
    unsigned part[4] = {};
};

Version ProjectVersion()
{
    Version version;
    // The sscanf result is not checked, so a version with fewer than four parts reads with its
    // missing parts as 0.
    std::sscanf(VORSEL_VERSION, "%u.%u.%u.%u", &version.part[0], &version.part[1], &version.part[2], &version.part[3]);
    return version;
}

TEST_F(ImageTest, FixedVersionsAreTheProjects)
{
    const Version version = ProjectVersion();
    // Two 16-bit parts per DWORD, the major part high: parts 1, 2, 3, 4 give ms 0x00010002 and ls
    // 0x00030004.
    const DWORD ms = (version.part[0] << 16) | version.part[1];
    const DWORD ls = (version.part[2] << 16) | version.part[3];
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block_.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // The length check comes before any field is read, so a short block fails here and is never
    // read past its end.
    ASSERT_GE(length, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(ImageTest, VersionStrings)
{
    const Version version = ProjectVersion();
    const std::string commas = std::to_string(version.part[0]) + ", " + std::to_string(version.part[1]) + ", " +
                               std::to_string(version.part[2]) + ", " + std::to_string(version.part[3]);
    EXPECT_EQ(String("FileVersion"), commas);
    EXPECT_EQ(String("ProductVersion"), commas);
    EXPECT_EQ(String("FileDescription"), "Outlook antivirus and antispam plugins reg/unreg application");
    EXPECT_EQ(String("InternalName"), "vorsel");
    EXPECT_EQ(String("OriginalFilename"), "vorsel.exe");
    // Both build strings carry only the fourth part of the version.
    EXPECT_EQ(String("PrivateBuild"), std::to_string(version.part[3]));
    EXPECT_EQ(String("SpecialBuild"), std::to_string(version.part[3]));
}

// --- The manifest, read for what it means -----------------------------------------------------

// The XML of a manifest as elements: the few forms a manifest takes (declaration, comments,
// elements with attributes in either quote, empty or with an end tag). Anything else it does
// not read is an error, never a pass.
struct Element {
    std::string name;                                  // as written, prefix included
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<Element> children;
    // Because SkipMisc runs before each content character, every blank, tab and line break is
    // dropped, even between words.
    std::string text;                                  // character data, white space dropped
};

class ManifestReader {
public:
    explicit ManifestReader(std::string xml) : xml_(std::move(xml)) {}

    // Succeeds only when one element and the declarations or comments around it use up the whole
    // text, so a second root element, as in the last "different" case, fails.
    bool Read(Element* root)
    {
        SkipMisc();
        if (!ReadElement(root))
            return false;
        SkipMisc();
        return at_ == xml_.size();
    }

private:
    void SkipSpace()
    {
        while (at_ < xml_.size() && std::strchr(" \t\r\n", xml_[at_]) != nullptr)
            ++at_;
    }

    // An opening with no closing marker moves the position to the end, so an unclosed comment
    // swallows the rest and the element it was in then fails.
    bool Skip(const char* open, const char* close)
    {
        if (xml_.compare(at_, std::strlen(open), open) != 0)
            return false;
        const size_t end = xml_.find(close, at_);
        at_ = end == std::string::npos ? xml_.size() : end + std::strlen(close);
        return true;
    }

    // The declaration, comments and white space around elements.
    void SkipMisc()
    {
        for (;;) {
            SkipSpace();
            if (!Skip("<?", "?>") && !Skip("<!--", "-->"))
                return;
        }
    }

    std::string Name()
    {
        const size_t start = at_;
        // A name stops at white space or at one of "/", ">" and "=", so "a/>" yields "a" and
        // leaves "/>" to be read.
        while (at_ < xml_.size() && std::strchr(" \t\r\n/>=", xml_[at_]) == nullptr)
            ++at_;
        return xml_.substr(start, at_ - start);
    }

    bool ReadElement(Element* element)
    {
        if (at_ >= xml_.size() || xml_[at_] != '<')
            return false;
        ++at_;
        element->name = Name();
        for (;;) {
            SkipSpace();
            // "/>" is checked before ">" so that an empty element is not read as an open tag
            // followed by a stray "/".
            if (xml_.compare(at_, 2, "/>") == 0) {
                at_ += 2;
                return true;
            }
            if (at_ < xml_.size() && xml_[at_] == '>') {
                ++at_;
                break;
            }
            const std::string name = Name();
            SkipSpace();
            // An empty name means a character that cannot start an attribute, such as a second
            // "=", and the read fails instead of looping.
            if (name.empty() || at_ >= xml_.size() || xml_[at_] != '=')
                return false;
            ++at_;
            SkipSpace();
            const char quote = at_ < xml_.size() ? xml_[at_] : '\0';
            // Only a double or single quote may open a value, and the same character must close
            // it; an unquoted value fails.
            const size_t end = quote == '"' || quote == '\'' ? xml_.find(quote, at_ + 1) : std::string::npos;
            if (end == std::string::npos)
                return false;
            element->attributes.emplace_back(name, xml_.substr(at_ + 1, end - at_ - 1));
            at_ = end + 1;
        }
        for (;;) {
            SkipMisc();
            if (xml_.compare(at_, 2, "</") == 0) {
                at_ += 2;
                // The end tag must repeat the start tag's name exactly, prefix and case included.
                const bool same = Name() == element->name;
                SkipSpace();
                if (!same || at_ >= xml_.size() || xml_[at_] != '>')
                    return false;
                ++at_;
                return true;
            }
            if (at_ < xml_.size() && xml_[at_] == '<') {
                element->children.emplace_back();
                if (!ReadElement(&element->children.back()))
                    return false;
            } else if (at_ < xml_.size()) {
                // Any other character is kept as text, which is how "<trustInfo/>" as a child or
                // stray words make the assembly non-empty.
                element->text += xml_[at_++];
            } else {
                // Input ending inside an element fails, so an unclosed "<assembly ...>" is
                // rejected.
                return false;
            }
        }
    }

    std::string xml_;
    size_t at_ = 0;
};

// One assembly element in the asm.v1 namespace (as the default namespace or through a
// prefix), manifestVersion 1.0, nothing inside it: no execution level, no dependency.
::testing::AssertionResult IsEmptyAssembly(const std::string& xml)
{
    Element root;
    if (!ManifestReader(xml).Read(&root))
        return ::testing::AssertionFailure() << "not one well-formed element: " << xml;
    // The text before the colon is the prefix, so "asmv1:assembly" gives prefix "asmv1", and the
    // namespace is looked for in "xmlns:asmv1"; with no colon, in plain "xmlns".
    const size_t colon = root.name.find(':');
    const std::string prefix = colon == std::string::npos ? std::string() : root.name.substr(0, colon);
    const std::string local = colon == std::string::npos ? root.name : root.name.substr(colon + 1);
    const std::string xmlns = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
    std::string ns;
    std::string version;
    for (const auto& attribute : root.attributes) {
        if (attribute.first == xmlns)
            ns = attribute.second;
        else if (attribute.first == "manifestVersion")
            version = attribute.second;
        else if (attribute.first.compare(0, 6, "xmlns:") != 0)
            return ::testing::AssertionFailure() << "an attribute " << attribute.first;
    }
    // A missing namespace declaration leaves ns empty, so an assembly without one fails here.
    if (local != "assembly" || ns != "urn:schemas-microsoft-com:asm.v1")
        return ::testing::AssertionFailure() << "the root is " << root.name << " in namespace \"" << ns << "\"";
    if (version != "1.0")
        return ::testing::AssertionFailure() << "manifestVersion \"" << version << "\"";
    if (!root.children.empty() || !root.text.empty())
        return ::testing::AssertionFailure() << "the assembly element is not empty";
    return ::testing::AssertionSuccess();
}

TEST(ManifestMeaning, ReadsEachSpellingOfTheEmptyAssemblyAlike)
{
    const char* const same[] = {
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"></assembly>\r\n",
        "<assembly manifestVersion='1.0' xmlns='urn:schemas-microsoft-com:asm.v1'>\n  <!-- nothing -->\n</assembly>",
        "<asmv1:assembly xmlns:asmv1=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\" />",
    };
    for (const char* xml : same)
        EXPECT_TRUE(IsEmptyAssembly(xml));
    const char* const different[] = {
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v3\" manifestVersion=\"1.0\"/>",
        "<assembly manifestVersion=\"1.0\"/>",
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"2.0\"/>",
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"><trustInfo/></assembly>",
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">",
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/><assembly/>",
        "<Assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>",
    };
    for (const char* xml : different)
        EXPECT_FALSE(IsEmptyAssembly(xml)) << xml;
}

TEST(Manifest, HoldsOnlyAnEmptyAssemblyElement)
{
    // Loaded as a data file, the image is only mapped for its resources and none of its code runs.
    HMODULE image = LoadLibraryExA(suite::ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr) << "error " << GetLastError();
    // Resource 1 of type 24, the manifest type, is the manifest Windows reads for an executable.
    HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(found, nullptr) << "no manifest resource 1";
    const DWORD size = SizeofResource(image, found);
    const char* data = static_cast<const char*>(LockResource(LoadResource(image, found)));
    ASSERT_NE(data, nullptr);
    // The text is copied out before FreeLibrary, because data points into the mapping that the
    // call releases.
    const std::string manifest(data, size);
    FreeLibrary(image);
    EXPECT_TRUE(IsEmptyAssembly(manifest));
}

} // namespace

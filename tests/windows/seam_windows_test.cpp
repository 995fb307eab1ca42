// The Windows side of the seam and of the platform module, run under wine: each promise the POSIX side
// keeps, kept with Windows' calls, beside a control that shows what the plain C runtime would have done.
#include "base/error.h"
#include "base/file_layer.h"
#include "base/io_seam.h"
#include "base/platform.h"
#include "flash/demo_flash.h"
#include "flash/full_flash.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace x35 {
namespace {

std::wstring wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// A fresh folder under the temporary folder, removed with all it holds.
class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, base);
        char name[64];
        std::snprintf(name, sizeof name, "x35seam-%lu-%d", GetCurrentProcessId(), s_count++);
        std::string root(n, '\0');
        for (DWORD i = 0; i < n; ++i)
            root[i] = static_cast<char>(base[i]);
        m_path = root + name;
        CreateDirectoryW(wide(m_path).c_str(), nullptr);
    }
    ~TempFolder() { removeAll(L"\\\\?\\" + wide(m_path)); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "\\" + name; }

private:
    static void removeAll(const std::wstring& folder) {
        WIN32_FIND_DATAW entry{};
        const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring path = folder + L"\\" + name;
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    removeAll(path);
                else
                    DeleteFileW(path.c_str());
            } while (FindNextFileW(find, &entry));
            FindClose(find);
        }
        RemoveDirectoryW(folder.c_str());
    }

    static inline int s_count = 0;
    std::string m_path;
};

std::string readAll(const std::string& path) {
    return readInputFile(path);
}

std::vector<std::string> temporariesIn(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : namesIn(folder))
        if (name.ends_with(".tmp"))
            found.push_back(name);
    return found;
}

TEST(WindowsSeam, BytesAreWrittenAndReadInBinary) {
    TempFolder dir;
    const std::string bytes("line\nCR LF\r\n\x1a after Ctrl-Z\n", 27);
    replaceFile(dir.file("binary.bin"), bytes);
    EXPECT_EQ(readAll(dir.file("binary.bin")), bytes);
    EXPECT_EQ(statusOf(dir.file("binary.bin"))->size, bytes.size());

    // The control: the C runtime's default text mode turns each "\n" into "\r\n" and stops reading at ^Z.
    FILE* text = _wfopen(wide(dir.file("text.bin")).c_str(), L"w");
    ASSERT_NE(text, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), text);
    std::fclose(text);
    EXPECT_NE(readAll(dir.file("text.bin")), bytes);
}

TEST(WindowsSeam, AFileIsKnownByItsIdentityUnderEveryName) {
    TempFolder dir;
    replaceFile(dir.file("a.bin"), std::string("a"));
    replaceFile(dir.file("b.bin"), std::string("b"));
    const std::optional<FileIdentity> a = identityOfPath(dir.file("a.bin"));
    ASSERT_TRUE(a);
    EXPECT_NE(a->inode, 0u);
    std::string forward = dir.file("a.bin");
    for (char& c : forward)
        if (c == '\\')
            c = '/';
    EXPECT_EQ(identityOfPath(forward), a);
    EXPECT_EQ(identityOfPath(dir.path() + "\\.\\x\\..\\a.bin"), a);
    EXPECT_NE(identityOfPath(dir.file("b.bin")), a);
    const int fd = fileCalls().open(dir.file("a.bin").c_str(), OpenRead);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(identityOfDescriptor(fd), *a);
    fileCalls().close(fd);

    // The control: the C runtime has no inode on Windows, so every file would be the same one.
    struct _stat64 st {};
    ASSERT_EQ(_wstat64(wide(dir.file("b.bin")).c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, 0);
}

TEST(WindowsSeam, AnOutputReplacesAnOlderFileAndRefusesToWhenAskedNotTo) {
    TempFolder dir;
    replaceFile(dir.file("out.bin"), std::string("old"));
    replaceFile(dir.file("out.bin"), std::string("new"));
    EXPECT_EQ(readAll(dir.file("out.bin")), "new");

    OutputOptions keep;
    keep.replaceExisting = false;
    try {
        replaceFile(dir.file("out.bin"), std::string("newer"), keep);
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Unusable) << e.what();
    }
    EXPECT_EQ(readAll(dir.file("out.bin")), "new");
    replaceFile(dir.file("fresh.bin"), std::string("fresh"), keep);
    EXPECT_EQ(readAll(dir.file("fresh.bin")), "fresh");
    EXPECT_TRUE(temporariesIn(dir.path()).empty());

    // The control: the C runtime's rename does not replace.
    replaceFile(dir.file("other.bin"), std::string("other"));
    EXPECT_NE(_wrename(wide(dir.file("other.bin")).c_str(), wide(dir.file("out.bin")).c_str()), 0);
}

TEST(WindowsSeam, FoldersOfAPathAreTakenAtEitherSeparator) {
    const struct {
        const char* path;
        const char* folder;
        const char* base;
        bool absolute;
    } cases[] = {
        {"a.bin", ".", "a.bin", false},
        {"w\\b.bin", "w", "b.bin", false},
        {"w/b.bin", "w", "b.bin", false},
        {"Z:\\w\\b.bin", "Z:\\w", "b.bin", true},
        {"Z:\\w/sub\\b.bin", "Z:\\w/sub", "b.bin", true},
        {"Z:/w/b.bin", "Z:/w", "b.bin", true},
        {"Z:\\b.bin", "Z:\\", "b.bin", true},
        {"Z:b.bin", "Z:", "b.bin", false},
        {"/pics/p9.bmp", "/pics", "p9.bmp", true},
        {"\\\\server\\share\\b.bin", "\\\\server\\share\\", "b.bin", true},
        {"\\\\?\\Z:\\w\\b.bin", "\\\\?\\Z:\\w", "b.bin", true},
        {"\\\\?\\Z:\\b.bin", "\\\\?\\Z:\\", "b.bin", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(baseNameOf(c.path), c.base) << c.path;
        EXPECT_EQ(isAbsolutePath(c.path), c.absolute) << c.path;
    }
}

TEST(WindowsSeam, OutputsGoIntoFoldersNamedWithBackslashesAndMixedSeparators) {
    TempFolder dir;
    ASSERT_EQ(fileCalls().mkdir(dir.file("sub").c_str(), 0777), 0);
    for (const std::string& name :
         {dir.file("sub\\back.bin"), dir.path() + "/sub/forward.bin", dir.path() + "\\sub/mixed.bin"}) {
        replaceFile(name, std::string("x"));
        EXPECT_EQ(readAll(name), "x") << name;
    }
    EXPECT_TRUE(temporariesIn(dir.file("sub")).empty());
    try {
        replaceFile(dir.file("missing\\out.bin"), std::string("x"));
        ADD_FAILURE() << "a file was written into a folder that does not exist";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("the folder \"" + dir.file("missing") + "\" does not exist"),
                  std::string::npos)
            << e.what();
    }
}

TEST(WindowsSeam, NamesLongerThanTheOldLimitWorkWithAndWithoutThePrefix) {
    TempFolder dir;
    std::string folder = dir.path();
    while (folder.size() < 300) {
        folder += "\\" + std::string(40, 'd');
        ASSERT_EQ(fileCalls().mkdir(folder.c_str(), 0777), 0) << folder.size() << " " << errno;
    }
    const std::string plain = folder + "\\long.bin";
    replaceFile(plain, std::string("long"));
    EXPECT_EQ(readAll(plain), "long");
    std::string prefixed = "\\\\?\\" + folder + "/prefixed.bin";
    replaceFile(prefixed, std::string("prefixed"));
    EXPECT_EQ(readAll(folder + "\\prefixed.bin"), "prefixed");
    EXPECT_EQ(identityOfPath(prefixed), identityOfPath(folder + "\\prefixed.bin"));
    EXPECT_TRUE(temporariesIn(folder).empty());
    // Wine knows no limit of 260 characters, so what Windows does without the prefix shows only there.
}

TEST(WindowsSeam, CyrillicNamesAreKeptAsTheyAre) {
    TempFolder dir;
    const std::string folder = dir.file("Папка");
    ASSERT_EQ(fileCalls().mkdir(folder.c_str(), 0777), 0);
    const std::string name = folder + "\\Скин ёж.skn";
    replaceFile(name, std::string("skin"));
    EXPECT_EQ(readAll(name), "skin");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"Скин ёж.skn"});
    EXPECT_EQ(folderOf(name), folder);
    EXPECT_EQ(baseNameOf(name), "Скин ёж.skn");
    const std::optional<std::string> real = realPathOf(name);
    ASSERT_TRUE(real);
    EXPECT_TRUE(real->ends_with("\\Папка\\Скин ёж.skn")) << *real;

    // The manifest makes even the C runtime's and the ANSI calls take the name in UTF-8; without it (code
    // page 1252) these bytes would be another, garbled name, and no such file.
    EXPECT_NE(GetFileAttributesA(name.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsSeam, AReadOnlyFileIsNeitherReplacedNorMadeWritable) {
    TempFolder dir;
    replaceFile(dir.file("ro.bin"), std::string("kept"));
    ASSERT_TRUE(SetFileAttributesW(wide(dir.file("ro.bin")).c_str(), FILE_ATTRIBUTE_READONLY));
    try {
        replaceFile(dir.file("ro.bin"), std::string("new"));
        ADD_FAILURE() << "a read-only file was replaced";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Unusable) << e.what();
        EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readAll(dir.file("ro.bin")), "kept");
    EXPECT_TRUE(GetFileAttributesW(wide(dir.file("ro.bin")).c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(temporariesIn(dir.path()).empty());
}

TEST(WindowsSeam, AFileHeldOpenByAnotherProgramIsLeftAsItWas) {
    TempFolder dir;
    replaceFile(dir.file("held.bin"), std::string("kept"));
    // As an editor or a viewer holds a file: open, and shared for reading alone.
    const HANDLE held = CreateFileW(wide(dir.file("held.bin")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    try {
        replaceFile(dir.file("held.bin"), std::string("new"));
        ADD_FAILURE() << "a file held open without sharing was replaced";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Failed) << e.what();
    }
    CloseHandle(held);
    EXPECT_EQ(readAll(dir.file("held.bin")), "kept");
    EXPECT_TRUE(temporariesIn(dir.path()).empty());
}

TEST(WindowsSeam, AFailedWriteLeavesNoTemporaryAndTheOldFile) {
    TempFolder dir;
    replaceFile(dir.file("out.bin"), std::string("old"));
    try {
        writeOutputFile(dir.file("out.bin"), [](OutputStream& out) {
            out.write(std::string_view("half"));
            throw Error("the picture could not be made", ErrorKind::Failed);
        });
        ADD_FAILURE() << "the failed write was not reported";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("the picture could not be made"), std::string::npos);
    }
    EXPECT_EQ(readAll(dir.file("out.bin")), "old");
    EXPECT_TRUE(temporariesIn(dir.path()).empty());
}

TEST(WindowsSeam, ADumpOpenForWritingIsLockedAgainstASecondWriterAndOutputs) {
    TempFolder dir;
    const std::string dump = dir.file("flash.bin");
    replaceFile(dump, MakeDemoFlash(DemoFlashOptions{}));
    const FullFlash first(dump, FlashAccess::ReadWrite);
    try {
        const FullFlash second(dump, FlashAccess::ReadWrite);
        ADD_FAILURE() << "a second writer opened the dump";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("it is locked by another program"), std::string::npos)
            << e.what();
    }
    try {
        checkNotProtected(dump, OutputOptions{});
        ADD_FAILURE() << "an output over an open flash was let through";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Usage) << e.what();
    }
}

TEST(WindowsSeam, TheStateFolderIsUnderLocalAppData) {
    TempFolder dir;
    ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", wide(dir.file("Данные")).c_str()));
    EXPECT_EQ(stateFolder(), dir.file("Данные") + "\\x35skin");
}

TEST(WindowsSeam, TheManifestMakesUtf8TheCodePage) {
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

TEST(WindowsSeam, ErrorsReadAsTheyDoOnLinux) {
    try {
        readInputFile("Z:\\no\\such\\file.bin");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Cannot read \"Z:\\no\\such\\file.bin\": there is no such file.");
    }
    EXPECT_EQ(systemReason(EBUSY), "Device or resource busy");
}

} // namespace
} // namespace x35

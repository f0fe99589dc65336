// The test program's dealings with the system on Windows: private folders,
// child programs and the private home of each test.
//
// Windows finds the user's folders through the shell, which reads them from the
// user's registry, not from the environment. The test program therefore runs
// only under Wine, in the prefix scripts/test-windows.sh makes for it, where it
// points those registry entries at each test's own folder; on a real Windows
// machine it would be rewriting the user's own, so it refuses to start there.

#include "Fixtures.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace
{
const wchar_t* const shellFoldersKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

struct ShellFolder
{
    const wchar_t* name;
    const char* under; // below the test's home
};
const ShellFolder redirectedFolders[] = {
    { L"AppData", "AppData\\Roaming" },
    { L"Local AppData", "AppData\\Local" },
    { L"Personal", "Documents" },
};

bool runningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring quotedArgument(const juce::String& argument)
{
    // The quoting CommandLineToArgvW undoes: backslashes are literal except
    // before a quote.
    std::wstring text = argument.toWideCharPointer();
    if (! text.empty() && text.find_first_of(L" \t\"") == std::wstring::npos)
        return text;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : text)
    {
        if (c == L'\\')
        {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}
} // namespace

juce::File makePrivateFolder(const juce::File& parent, const juce::String& prefix)
{
    // CreateDirectory fails on a name that exists, so two processes never get
    // the same folder.
    parent.createDirectory();
    juce::Random random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto folder = parent.getChildFile(prefix + juce::String::toHexString(random.nextInt64()));
        if (CreateDirectoryW(folder.getFullPathName().toWideCharPointer(), nullptr))
            return folder;
    }
    return {};
}

juce::File privateHomeRoot()
{
    if (! runningUnderWine())
    {
        std::fprintf(stderr, "The Windows test program runs only under Wine (bash scripts/test-windows.sh): it points the "
                             "user's folders at each test's own, which on Windows would rewrite the user's settings.\n");
        return {};
    }
    return makePrivateFolder(juce::File::getSpecialLocation(juce::File::tempDirectory), "tolvane-test-home-");
}

bool usePrivateHome(const juce::File& home)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, shellFoldersKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool written = true;
    for (const auto& folder : redirectedFolders)
    {
        const auto path = home.getChildFile(folder.under);
        path.createDirectory();
        const std::wstring value = path.getFullPathName().toWideCharPointer();
        written = written && RegSetValueExW(key, folder.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                            (DWORD) ((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    const std::wstring profile = home.getFullPathName().toWideCharPointer();
    // ProgramData (an installed Tolvane's instruments) lies in the test's home too.
    const std::wstring programData = home.getChildFile("ProgramData").getFullPathName().toWideCharPointer();
    return written && SetEnvironmentVariableW(L"USERPROFILE", profile.c_str())
        && SetEnvironmentVariableW(L"ProgramData", programData.c_str());
}

void leavePrivateHome()
{
    // Without the entries the shell falls back to the prefix's own folders.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, shellFoldersKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    for (const auto& folder : redirectedFolders)
        RegDeleteValueW(key, folder.name);
    RegCloseKey(key);
}

int runProgram(const juce::StringArray& command, juce::String& output, int timeoutMs)
{
    if (command.isEmpty())
        return -1;
    SECURITY_ATTRIBUTES inherited { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (! CreatePipe(&readEnd, &writeEnd, &inherited, 0))
        return -1;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::wstring line;
    for (const auto& argument : command)
        line += (line.empty() ? L"" : L" ") + quotedArgument(argument);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION child {};
    const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                        &startup, &child);
    CloseHandle(writeEnd);
    if (! started)
    {
        CloseHandle(readEnd);
        return -1;
    }

    std::string printed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    for (;;)
    {
        DWORD available = 0;
        if (! PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr))
            break; // every writer has closed: the child has ended
        if (available > 0)
        {
            char buffer[4096];
            DWORD got = 0;
            if (! ReadFile(readEnd, buffer, (DWORD) std::min<size_t>(available, sizeof buffer), &got, nullptr) || got == 0)
                break;
            printed.append(buffer, got);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            timedOut = true;
            break;
        }
        // The child may have ended while a grandchild keeps the pipe open.
        if (WaitForSingleObject(child.hProcess, 5) == WAIT_OBJECT_0)
        {
            PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr);
            if (available == 0)
                break;
        }
    }
    CloseHandle(readEnd);
    if (timedOut)
        TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);

    output = juce::String::fromUTF8(printed.data(), (int) printed.size());
    if (timedOut)
    {
        output << "\n[timed out after " << timeoutMs << " ms and was killed]";
        return timedOutExitCode;
    }
    // A crash ends the process with its exception code (0xC0000005 and the
    // like), never 0.
    if ((code & 0xC0000000u) == 0xC0000000u)
        output << "\n[ended by exception 0x" << juce::String::toHexString((juce::int64) code) << "]";
    return (int) code;
}

juce::Image grabScreenArea(juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return {};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO format {};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = area.getWidth();
    format.bmiHeader.biHeight = -area.getHeight(); // top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    juce::Image picture;
    if (bitmap != nullptr)
    {
        const auto previous = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, area.getWidth(), area.getHeight(), screen, area.getX(), area.getY(), SRCCOPY))
        {
            picture = juce::Image(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
            const auto* pixels = static_cast<const juce::uint32*>(bits); // 0x00RRGGBB
            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                {
                    const auto pixel = pixels[(size_t) y * (size_t) area.getWidth() + (size_t) x];
                    picture.setPixelAt(x, y, juce::Colour((juce::uint8) (pixel >> 16), (juce::uint8) (pixel >> 8), (juce::uint8) pixel));
                }
        }
        SelectObject(memory, previous);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return picture;
}

// Wine draws its windows on the X server the test script gives it.
VirtualDisplay::VirtualDisplay() { server = 1; }
VirtualDisplay::~VirtualDisplay() = default;

// A program for the child-process tests: reports what it was given (directory, arguments, one
// variable, its input) on its output and ends as asked. For the lock tests it holds a lock on a
// file until it is killed.
#include <windows.h>

#include <string>

namespace {

void Write(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                          size, nullptr, nullptr);
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
                &written, nullptr);
}

std::wstring Variable(const wchar_t* name) {
    wchar_t value[4096];
    const DWORD length = ::GetEnvironmentVariableW(name, value, 4096);
    return length ? std::wstring(value, length) : L"<unset>";
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t directory[4096];
    ::GetCurrentDirectoryW(4096, directory);
    Write(std::wstring(L"dir:") + directory + L"\n");
    for (int i = 1; i < argc; ++i)
        Write(std::wstring(L"arg:[") + argv[i] + L"]\n");
    Write(L"probe:" + Variable(L"PROBE_VALUE") + L"\n");
    Write(L"ours:" + Variable(L"PROBE_OURS") + L"\n");
    char input[16];
    DWORD got = 0;
    const BOOL read =
        ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), input, sizeof input, &got, nullptr);
    Write(L"input:" + std::to_wstring(read ? got : 999) + L"\n");
    // Asked to hold a lock on the file named here, as ExclusiveLock does, until it is killed.
    const std::wstring lock = Variable(L"PROBE_LOCK");
    if (lock != L"<unset>") {
        const HANDLE file = ::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED from{};
        if (file != INVALID_HANDLE_VALUE &&
            ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                         MAXDWORD, &from)) {
            Write(L"locked\n");
            ::Sleep(INFINITE);
        }
        Write(L"not locked\n");
        ::ExitProcess(1);
    }
    // Asked to wait: the second half of the output comes once the file named here exists.
    const std::wstring go = Variable(L"PROBE_GO");
    if (go != L"<unset>") {
        Write(L"first half\n");
        while (::GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES)
            ::Sleep(10);
        Write(L"second half\n");
        // Asked to talk on: far more than a pipe holds.
        if (Variable(L"PROBE_LOUD") != L"<unset>")
            for (int i = 0; i < 20000; ++i)
                Write(std::wstring(60, L'x') + L"\n");
    }
    // The code may be an exception's NTSTATUS ("0xC0000005"), as a crashed program leaves it.
    const std::wstring ending = Variable(L"PROBE_EXIT");
    ::ExitProcess(ending == L"<unset>" ? 0 : static_cast<UINT>(std::stoul(ending, nullptr, 0)));
}

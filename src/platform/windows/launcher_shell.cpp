/*
 * Hands links, files, folders, settings pages and installers to the Windows shell. Each public
 * call that starts something checks or builds its arguments on the caller's thread, then goes
 * through shell_execute, which runs ShellExecuteExW on a short-lived thread with its own COM
 * apartment and waits for it. Success therefore means the shell accepted the request, not that the
 * started program has finished. The two update calls that don't fit Windows just return an error.
 */
#include "platform/windows/launcher_shell.h"

#include "platform/windows/win32_util.h"

#include <objbase.h>
#include <shellapi.h>

#include <system_error>
#include <thread>

#include "platform/windows/autostart_run_key.h"

namespace tovik::platform::windows_desktop {

// Runs the job on a new single-threaded apartment thread, so the caller's own COM mode neither
// matters nor changes. The join keeps everything the job captured by reference alive until it is
// done. The catch covers only a failure to start the thread: an exception leaving the job would
// end the program, so a job must report errors through its result.
std::expected<void, std::string> in_shell_apartment(const std::function<std::expected<void, std::string>()>& job) {
    std::expected<void, std::string> result = std::unexpected(std::string("the shell's thread didn't start"));
    try {
        std::thread thread([&] {
            name_this_thread(L"shell-execute");
            const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            result = job();
            // Only a successful CoInitializeEx may be balanced with CoUninitialize; the job runs
            // either way.
            if (SUCCEEDED(hr)) CoUninitialize();
        });
        thread.join();
    } catch (const std::system_error& e) {
        result = std::unexpected("the shell's thread didn't start (" + std::string(e.what()) + ")");
    }
    return result;
}

namespace {

std::expected<void, std::string> shell_execute_here(const std::wstring& file, const std::wstring& parameters,
                                                    const std::wstring& shown_name) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC makes the call finish its work before returning, needed because this thread ends
    // right afterwards. FLAG_NO_UI keeps the shell's error boxes away, so a failure reaches the
    // user only through the returned text.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info))
        return std::unexpected("couldn't start " + utf8_of(shown_name) + ": " + last_error_text());
    // The handle can be null on success too, as when a running program takes the request. Closing
    // it doesn't affect the process.
    if (info.hProcess) CloseHandle(info.hProcess);
    return {};
}

std::expected<void, std::string> shell_execute(const std::wstring& file, const std::wstring& parameters,
                                               const std::wstring& shown_name) {
    return in_shell_apartment([&] { return shell_execute_here(file, parameters, shown_name); });
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::wstring settings_uri(SettingsPage page) {
    switch (page) {
        case SettingsPage::StartupApps:
            return L"ms-settings:startupapps";
        case SettingsPage::Microphone:
            return L"ms-settings:privacy-microphone";
        case SettingsPage::Sound:
            break;
    }
    // Reached for Sound, and for a value outside the enumeration, so a page always comes back.
    return L"ms-settings:sound";
}

std::expected<void, std::string> ShellLauncher::open_url(std::string_view url) {
    // Only web and mail addresses: the shell would also run a program or open a file by its name.
    if (!starts_with_ascii_ci(url, "https://") && !starts_with_ascii_ci(url, "http://") &&
        !starts_with_ascii_ci(url, "mailto:"))
        return std::unexpected(std::string("That link can't be opened."));
    return shell_execute(wide_of(url), {}, L"the browser");
}

// Explorer opens the containing folder with the file selected; the file itself isn't run. For C:\a
// b\c.txt the parameters are /select,"C:\a b\c.txt".
std::expected<void, std::string> ShellLauncher::show_file(const std::filesystem::path& file) {
    // A Windows path holds no quote, so quoting it whole is enough.
    return shell_execute(L"explorer.exe", L"/select,\"" + file.wstring() + L"\"", L"explorer.exe");
}

std::expected<void, std::string> ShellLauncher::open_folder(const std::filesystem::path& folder) {
    // The shell's "open" of a program file would run it: only a folder is opened.
    std::error_code ec;
    // An error while examining the path, such as a missing folder, also counts as not a folder and
    // doesn't throw.
    if (!std::filesystem::is_directory(folder, ec))
        return std::unexpected("couldn't open " + utf8_of(folder.wstring()) + ": it isn't a folder");
    return shell_execute(folder.wstring(), {}, L"File Explorer");
}

std::expected<void, std::string> ShellLauncher::open_settings_page(SettingsPage page) {
    return shell_execute(L"explorer.exe", settings_uri(page), L"explorer.exe");
}

std::expected<void, std::string> ShellLauncher::start_installer(const std::filesystem::path& installer,
                                                                const std::vector<std::string>& args) {
    std::wstring parameters;
    if (!args.empty()) {
        // run_command_line does the quoting of the arguments but wants a program name first, while
        // the shell takes the program separately. The erase relies on that name being written as a
        // bare x and one blank, exactly two characters.
        parameters = run_command_line(L"x", args);
        parameters.erase(0, 2);  // the stand-in program name and its blank
    }
    return shell_execute(installer.wstring(), parameters, installer.filename().wstring());
}

std::expected<void, InstallFailure> ShellLauncher::install_package(const std::filesystem::path&) {
    return std::unexpected(
        InstallFailure{InstallFailure::Kind::Failed, "Windows updates are installed by their own setup program."});
}

std::expected<void, std::string> ShellLauncher::replace_process(const std::filesystem::path&) {
    return std::unexpected(std::string("Windows updates are installed by their own setup program."));
}

}  // namespace tovik::platform::windows_desktop

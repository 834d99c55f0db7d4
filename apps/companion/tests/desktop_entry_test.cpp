/*
 * Checks how a program path and its arguments become the Exec line of a desktop entry, in widening
 * steps. One argument is escaped first, then whole lines are built, then GIO parses an entry
 * holding such a line and starts a script that records what it was given. The last test covers
 * which path is to be launched. The launch test leans on the two before it: if it alone fails, the
 * escaping may match the expected text yet not what GIO reads back.
 */
#include "shell/desktop_entry.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tdw {
namespace {

TEST(DesktopEntry, ExecArgumentsFollowBothLevelsOfEscaping) {
  // The Exec quoting comes first, then the escaping of a desktop file string. One backslash thus
  // becomes two and then four, and $ becomes \$ and then \\$. A percent sign is only doubled,
  // because %% is the field code for a literal one.
  struct Case {
    const char* arg;
    const char* written;
  } cases[] = {
      {"/opt/Corvane/corvane-companion", R"("/opt/Corvane/corvane-companion")"},
      {"/home/a b/Corvane.AppImage", R"("/home/a b/Corvane.AppImage")"},
      {R"(C:\odd\path)", R"("C:\\\\odd\\\\path")"},
      {"/tmp/100%/x", R"("/tmp/100%%/x")"},
      {"/tmp/$HOME/`x`/\"q\"", R"("/tmp/\\$HOME/\\`x\\`/\\"q\\"")"},
      {"--tray", R"("--tray")"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::exec_arg(c.arg), c.written) << c.arg;
}

TEST(DesktopEntry, ExecLinesStartAProgramWithAPercentInItsPathThroughTheShell) {
  EXPECT_EQ(shell::exec_line("/opt/c/corvane", {"--tray"}), R"("/opt/c/corvane" "--tray")");
  EXPECT_EQ(shell::exec_line("/opt/c/corvane", {}), R"("/opt/c/corvane")");
  // Once both escapings are undone, sh runs exec "$0" "$@" with the real path as $0 and --tray in
  // $@. The program the entry names is then /bin/sh, which has no percent sign.
  EXPECT_EQ(shell::exec_line("/home/u/100%/C.AppImage", {"--tray"}),
            R"("/bin/sh" "-c" "exec \\"\\$0\\" \\"\\$@\\"" "/home/u/100%%/C.AppImage" "--tray")");
}

// The entries as the desktop reads them: a program under a folder whose name holds every
// character the entry rules reserve is found, started with its arguments and a link, and the
// entry passes the desktop's own validator.
TEST(DesktopEntry, TheDesktopStartsWhatTheEntryNamesWhateverItsFolderIsCalled) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const fs::path out = dir.path() / "args.txt";
  for (const std::string name : {"plain", "100% sure", "a \"q\" $HOME `x` \\ ; & (1) %u %%"}) {
    SCOPED_TRACE(name);
    const fs::path folder = dir.path() / name;
    fs::create_directories(folder);
    const fs::path program = folder / "Corvane.AppImage";
    {
      std::ofstream script(program);
      script << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << out.string() << "'\n";
    }
    fs::permissions(program, fs::perms::owner_all);
    const fs::path entry = dir.path() / "corvane-test.desktop";
    {
      std::ofstream file(entry);
      // The %u stays outside exec_line, since escaping would turn it into the literal text %%u and
      // no link would be passed.
      file << "[Desktop Entry]\nType=Application\nName=Corvane Companion\nExec="
           << shell::exec_line(program.string(), {"--tray"})
           << " %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/tandemwing;\n";
    }
    // Standard error is merged in, so any message from the validator fails the comparison, even
    // with exit status 0.
    const std::string checked =
        test::output_of("desktop-file-validate '" + entry.string() + "' 2>&1; echo status $?");
    EXPECT_EQ(checked, "status 0\n");

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << test::read_text(entry);
    // A file left by the previous folder name must not pass for this round's output.
    fs::remove(out);
    const std::string link = "tandemwing://auth?code=abcdefghijklmnop";
    GList uris{const_cast<char*>(link.c_str()), nullptr, nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    // Without the do-not-reap flag GLib would not leave the child for waitpid below. The callback
    // hands over its pid.
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info, &uris, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid child, gpointer to) { *static_cast<GPid*>(to) = child; }, &pid,
        &error);
    g_object_unref(info);
    ASSERT_TRUE(launched) << (error != nullptr ? error->message : "");
    int status = 0;
    // The recorded arguments are complete only after the script exits. The exec in the shell form
    // keeps the same pid, so this waits for the script there too.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::read_text(out), program.string() + "\n--tray\n" + link + "\n");
  }
}

TEST(DesktopEntry, LaunchesTheAppImageWhenThereIsOne) {
  EXPECT_EQ(shell::launch_path(std::string("/home/u/Corvane-0.2.0.AppImage")),
            "/home/u/Corvane-0.2.0.AppImage");
  const std::string self = shell::launch_path(std::nullopt);
  EXPECT_TRUE(self.ends_with("/companion_tests")) << self;
  // An empty string counts as no AppImage and gives the running executable, as nullopt does.
  EXPECT_EQ(shell::launch_path(std::string("")), self);
}

}  // namespace
}  // namespace tdw

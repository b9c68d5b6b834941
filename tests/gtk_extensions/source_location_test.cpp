// The source-location link against a python3 stub editor on loopback: an editor that
// answers, one that stays silent, one that hangs up, none at all, and a connection that
// stays pending until "_Close".
#include "gtk/main/router/source_location.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "gtk_test_main.hpp"
#include "loopback_port.hpp"
#include "test_helpers.hpp"
#include "trace_window_helpers.hpp"

// No standard header is sure to declare this variable, so it is declared here. posix_spawnp passes
// it to the stub, which then runs with the test's own environment.
extern char** environ;

namespace router = gtk::main::router;
using namespace std::chrono_literals;
using namespace trace_window_helpers;

namespace {

// Listens on 127.0.0.1 and writes "accepted" and every line it receives to its log. In
// "answer" mode each line gets the prompt, split the way that tests the prompt's reader.
const char* const stub_editor = R"(
import os, socket, sys
mode, port_file, log = sys.argv[1], sys.argv[2], sys.argv[3]
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(5)
server.settimeout(60)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(server.getsockname()[1]))
os.rename(port_file + '.tmp', port_file)
def note(text):
    with open(log, 'a') as f:
        f.write(text)
while True:
    peer, _ = server.accept()
    peer.settimeout(60)
    note('accepted\n')
    line = b''
    while True:
        octet = peer.recv(1)
        if not octet:
            break
        line += octet
        if octet == b'\n':
            note(line.decode())
            line = b''
            if mode == 'answer':
                peer.sendall(b'noise KVO>>')
                peer.sendall(b'KVO>> ')
            elif mode == 'close':
                peer.close()
                break
)";

// Runs the stub editor as a child process for as long as the object lives. The script, its port
// file and its log share one temporary directory, and the destructor's body ends the child before
// the members, that directory among them, are destroyed.
class stub {
public:
  explicit stub(const std::string& mode) {
    test_support::write_file(dir_.path() / "editor.py", stub_editor);
    const std::string script = (dir_.path() / "editor.py").string();
    const std::string port_file = (dir_.path() / "port").string();
    log_ = (dir_.path() / "log").string();
    std::vector<std::string> args{"python3", script, mode, port_file, log_};
    // The pointers lead into the strings of `args`, so `args` must stay unchanged until the spawn.
    // The list ends with a null pointer, as the exec family requires.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // The script writes the port to a ".tmp" file and renames it when done, so once the file
    // exists under its final name it holds the whole number.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(port_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    port_ = static_cast<unsigned>(std::stoul(test_support::read_file(port_file)));
  }
  // The script accepts connections in an endless loop, hence the kill; waitpid then reaps the
  // child so that no zombie is left. The check of `pid_` matters: after a failed spawn it is -1,
  // and kill(-1) would signal every process the test may signal.
  ~stub() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  stub(const stub&) = delete;
  stub& operator=(const stub&) = delete;
  [[nodiscard]] unsigned port() const { return port_; }
  [[nodiscard]] std::string log() const { return test_support::read_file(log_); }
  // Compares the whole log, not a part of it, so a second "accepted" or a repeated command keeps
  // it from matching. The log is read anew at each poll.
  bool wait_for_log(const std::string& text) const {
    return gtk_test::pump_until([&] { return log() == text; }, 60s);
  }

private:
  test_support::temp_dir dir_;
  pid_t pid_ = -1;
  unsigned port_ = 0;
  std::string log_;
};

// "Go to the source location" chosen from an idle callback, so that a test can run the
// main loop (and its scripts) while the link's dialog runs.
struct go_to {
  // Set once the handler has come back; `at` means something only after that. The idle callback
  // keeps a bare pointer to this object, so a test has to wait for `returned` before the object
  // goes out of scope.
  bool returned = false;
  std::chrono::steady_clock::time_point at;
  void start() {
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto& self = *static_cast<go_to*>(data);
          router::on_go_to_location(nullptr, nullptr);
          self.returned = true;
          self.at = std::chrono::steady_clock::now();
          // Removes the idle source, so each start() makes one call of the handler.
          return G_SOURCE_REMOVE;
        },
        this);
  }
};

// Finds the link's dialog by its exact title among the mapped toplevels, or gives null while there
// is none, which lets a script step poll for it. The widget is borrowed: g_list_free releases the
// list alone.
GtkWidget* connect_dialog(unsigned port) {
  const std::string title = std::string("KVO at ") + g_get_host_name() + " port " + std::to_string(port);
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* text = gtk_window_get_title(GTK_WINDOW(item->data));
    if (text != nullptr && title == text && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Looks at the direct children of the content area only. With several labels the last one wins;
// with none the result is empty.
std::string label_text(GtkWidget* dialog) {
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  std::string text;
  for (GList* item = children; item != nullptr; item = item->next) {
    if (GTK_IS_LABEL(item->data)) text = gtk_label_get_text(GTK_LABEL(item->data));
  }
  g_list_free(children);
  return text;
}

class SourceLocation : public testing::Test {
protected:
  // Takes the faults left by earlier tests first, since tests below expect an exact number of
  // them. The command ends in a newline because the stub logs and answers whole lines.
  void SetUp() override {
    use_private_display();
    (void)gtk_test::take_faults();
    router::set_command("Editor.edit /src/a.cpp 12\n");
  }
};

TEST_F(SourceLocation, AnsweringEditorGetsEachCommandOverOneConnection) {
  stub editor("answer");
  start_router(editor.port());
  go_to first;
  first.start();
  ASSERT_TRUE(gtk_test::pump_until([&] { return first.returned; }, 60s));
  // The dialog closes by itself soon after the connection: the prompt ends the wait, so the
  // time limit's fault (checked below) is never logged.
  EXPECT_TRUE(router::is_connected());
  EXPECT_TRUE(editor.wait_for_log("accepted\nEditor.edit /src/a.cpp 12\n")) << editor.log();

  router::set_command("Editor.edit /src/b.hpp 7\n");
  go_to second;
  second.start();
  ASSERT_TRUE(gtk_test::pump_until([&] { return second.returned; }, 60s));
  // One "accepted" before both commands shows that the second went over the first connection; a
  // new connection would have logged another between them.
  EXPECT_TRUE(editor.wait_for_log(
      "accepted\nEditor.edit /src/a.cpp 12\nEditor.edit /src/b.hpp 7\n")) << editor.log();
  EXPECT_TRUE(gtk_test::take_faults().empty());
}

TEST_F(SourceLocation, SilentEditorEndsTheWaitAfterTheTimeLimit) {
  stub editor("silent");
  start_router(editor.port());
  go_to call;
  // Taken before the idle callback is queued, so the span checked below also includes the short
  // wait for the main loop. That can only lengthen it, and the check is a lower bound.
  const auto started = std::chrono::steady_clock::now();
  call.start();
  ASSERT_TRUE(gtk_test::pump_until([&] { return call.returned; }, 60s));
  EXPECT_GE(call.at - started, router::prompt_time_limit);
  // Running out of time ends the wait for the prompt but not the connection, unlike the hang-up in
  // the next test.
  EXPECT_TRUE(router::is_connected());
  const auto faults = gtk_test::take_faults();
  ASSERT_EQ(faults.size(), 1U);
  EXPECT_EQ(faults[0],
            "Fault: use_error: No prompt from the editor in Gtk.Main.Router.On_Go_To_Location");
}

TEST_F(SourceLocation, EditorThatHangsUpIsConnectedAnewNextTime) {
  // In this mode the stub reads one line, logs it and closes the connection without a prompt, then
  // goes back to accepting.
  stub editor("close");
  start_router(editor.port());
  go_to call;
  call.start();
  ASSERT_TRUE(gtk_test::pump_until([&] { return call.returned; }, 60s));
  EXPECT_FALSE(router::is_connected());
  const auto faults = gtk_test::take_faults();
  ASSERT_EQ(faults.size(), 1U);
  EXPECT_EQ(faults[0], "Fault: use_error: The editor closed the connection in "
                       "Gtk.Main.Router.On_Go_To_Location");
  go_to again;
  again.start();
  ASSERT_TRUE(gtk_test::pump_until([&] { return again.returned; }, 60s));
  // The second "accepted" is the new connection, and the command is sent again in full on it. The
  // second hang-up is not checked for its fault; the next SetUp() takes whatever is left.
  EXPECT_TRUE(editor.wait_for_log("accepted\nEditor.edit /src/a.cpp 12\n"
                                  "accepted\nEditor.edit /src/a.cpp 12\n"))
      << editor.log();
}

TEST_F(SourceLocation, AbsentEditorShowsHowToStartIt) {
  const test_support::refusing_port refusing;
  const unsigned port = refusing.port();
  start_router(port);
  go_to call;
  script steps;
  std::string shown;
  // A step that returns false is tried again. This one waits until the dialog is up and its text
  // is no longer the one for a connection under way, then keeps the text before "_Close" takes the
  // dialog down.
  steps.add([&] {
    GtkWidget* dialog = connect_dialog(port);
    if (dialog == nullptr || label_text(dialog) == "...connecting...") return false;
    shown = label_text(dialog);
    click(button("_Close", dialog));
    return true;
  });
  call.start();
  ASSERT_TRUE(steps.run([&] { return call.returned; }));
  // The hint names the port the router was started with, and its last line is the system's own
  // text for a refused connection.
  EXPECT_EQ(shown, "Check if KVO is started with the server option. For example\n"
                   "  > kvo --server=" + std::to_string(port) + "\n" + std::strerror(ECONNREFUSED));
  EXPECT_FALSE(router::is_connected());
  EXPECT_TRUE(gtk_test::take_faults().empty());
}

TEST_F(SourceLocation, CloseEndsAPendingConnectionAtOnce) {
  // A listener whose queue is full: further connections stay pending.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind() picks a free one; getsockname() below writes it back into
  // `address`, which then serves both the fillers and the router.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Nothing here ever calls accept(). Even with a backlog of 0 Linux lets a connection into the
  // queue, so three fillers are used to be sure that it is full.
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  for (int index = 0; index < 3; ++index) {
    // Non-blocking, because connect() on a full queue would otherwise hold up the test itself.
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(filler);
  }
  // Gives the fillers time to take up the queue before the router tries to connect.
  std::this_thread::sleep_for(50ms);
  const unsigned port = ntohs(address.sin_port);
  start_router(port);
  go_to call;
  script steps;
  std::chrono::steady_clock::time_point pressed;
  steps.add([&] {
    GtkWidget* dialog = connect_dialog(port);
    if (dialog == nullptr) return false;
    // Lets the main loop run on for a while, so that the text checked next shows a connection that
    // stays pending and not just one that has begun.
    gtk_test::pump_for(300ms);
    EXPECT_EQ(label_text(dialog), "...connecting...");
    // Read before the click, so the limit of one second below covers all that the click sets off,
    // up to the handler's return.
    pressed = std::chrono::steady_clock::now();
    click(button("_Close", dialog));
    return true;
  });
  call.start();
  ASSERT_TRUE(steps.run([&] { return call.returned; }));
  EXPECT_LT(call.at - pressed, 1s);
  EXPECT_FALSE(router::is_connected());
  // The fillers are held open until here, as they are what keeps the queue full.
  for (const int filler : fillers) close(filler);
  close(listener);
}

}  // namespace

// The worker thread of the I/O layer: its entries, its state and the procedures that run on
// it. Private to the layer's files.
//
// An entry call is a hand-over: the caller queues the call and waits until the worker has run
// the body on its own thread. The worker serves waiting calls one at a time, the entries taking
// turns: after a call of one entry it takes the oldest waiting call of the next entry that has
// one, in the cycle of the entries below. Within an entry the calls are served in the order
// they arrived. So a call waits for the calls of its own entry that came before it, and for
// each of those one call of every other entry at most: a steady stream of one entry's calls
// (a dashboard's queries) never holds back the calls of another (a gateway's answer to the
// request in progress) for as long as it lasts. A gateway's Lost and Greeted and a request's
// Dequeue share one turn (the Dequeue entry's): each decides what becomes of the request in
// progress, so they are acted on in the order in which they happened. Between calls the worker
// sleeps until the next poll, or until the earliest deadline of the requests in progress.
// Enqueue is no call: the request goes into the request queue on the caller's thread, merged
// there at once, and the Enqueue entry's turn starts what the queue holds.
//
// A gateway's radio time holds only that gateway: each gateway has at most one request in
// progress, the one its answers count for (a room's line, or a request of another kind), taken
// in the order the queue gives for that gateway, and while it waits for its answers the worker
// serves the other gateways' requests and polls them all.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "vmr_io.hpp"
#include "vmr_io/request_queue.hpp"

namespace vmr_io::worker {

// The entries, in the cycle of their turns.
enum entry_no : std::size_t {
  scan_entry,
  add_manually_entry_no,
  lost_entry,
  greeted_entry,
  dequeue_entry,
  enqueue_entry,
  get_entry,
  get_cube_by_rf_entry,
  get_cube_by_ip_entry,
  get_cubes_list_entry,
  get_devices_list_entry,
  get_device_data_by_rf_entry,
  get_device_data_by_index_entry,
  get_device_name_entry,
  get_radiator_thermostats_entry,
  get_room_thermostats_entry,
  get_rooms_list_entry,
  get_thermostats_entry,
  get_topology_entry,
  get_valves_entry,
  reconnect_entry,
  wake_up_entry,
  set_poll_entry,
  entry_count
};

enum class dequeue_action : std::uint8_t {
  keep_current,
  complete_current,
  cancel_current,
  // The current request's gateway has disconnected.
  fail_current,
  // The current request's gateway has greeted again: the held request starts.
  start_current
};

struct call {
  entry_no entry = wake_up_entry;
  std::function<void(class task&)> body;
  bool waits = true;
  bool accepted = false;
  bool done = false;
  std::exception_ptr failure;
};
using call_ptr = std::shared_ptr<call>;

class task {
public:
  task();
  ~task();

  // --- shared with callers, under `lock` ----------------------------------------------
  std::mutex lock;
  std::condition_variable wake;      // the worker's wait
  std::condition_variable answered;  // callers waiting for their call
  // The waiting calls by the entry whose turn they take, each in the order of arrival; the
  // entry whose turn comes next.
  std::array<std::deque<call_ptr>, entry_count> calls;
  // Requests were queued since the worker last looked: the Enqueue entry's turn takes them.
  bool queued = false;
  std::size_t next_turn = 0;
  bool loop_ended = false;      // from now on every call fails at once
  bool awaiting_final = false;  // the shutdown sequence is done
  bool final_accepted = false;  // Shut_Down has been called
  std::atomic<bool> terminated{false};
  // A copy of the gateway list's clients for callers that must not wait for the worker (the
  // GTK thread during a LAN scan); written by the worker whenever the list changes.
  std::vector<cube_client_handle> published;
  std::thread thread;
  // Under `lock`: the thread has finished with the object / nobody will join it, so the
  // thread frees the object itself when it ends. Once detached the worker completes no
  // request any more: the process may be tearing down what completions use.
  bool finished = false;
  bool detached = false;

  // --- the worker's own state -------------------------------------------------------------
  std::unique_ptr<elv_factory> factory;
  std::unique_ptr<sockets::server::connections_server> server;
  cube_list list;
  std::string ip_address;
  duration poll_time = std::chrono::seconds(1);
  time_point last_poll{};
  device_maps devices;
  // Filled by the threads that read commands, as they read them; taken by the worker.
  request_queue queue;
  // A gateway's requests in progress.
  struct gateway_work {
    // The one its answers count for (vmr_io::current_of).
    std::unique_ptr<settings_request> request;
    // `request` waits for the gateway's greeting before it starts.
    bool held = false;
    // Its gateway's answers as last counted, and when they were seen to grow: its deadline
    // runs from its last answer, so that a request of many lines has the time of one for each.
    std::int64_t heard_answers = 0;
    time_point heard_at{};
  };
  std::map<rf_address, gateway_work> working;
  dequeue_action action = dequeue_action::keep_current;
  rf_address action_cube{};  // the gateway whose request `action` concerns
  // The gateways whose last poll was left out because their lines were still going out: polled
  // as their request ends.
  std::set<rf_address> poll_missed;
  // Queries answered since the loop last wrote a line: counted, not written one by one.
  std::size_t queries = 0;
  // Set by the bodies, read after the call: what follows the call.
  bool leave = false;

  void run();

  // Procedures of the loop (worker thread).
  // Takes the queued requests of every gateway that may start one.
  void do_queue();
  // Forgets the gateway `cube`'s work once its request has ended.
  void advance(rf_address cube);
  // Makes `work.request` the gateway's request in progress and starts it, unless it must wait
  // for the gateway's greeting.
  void launch(gateway_work& work);
  // Starts `work.request`; when it has ended (completed or failed) `work.request` is null.
  void start_current(gateway_work& work);
  // Lets `work.request` go on as long as every answer of what it sent is in (`answered`: an
  // answer's word brought it here, whose lines the loop writes). It then waits for answers,
  // or has ended (a step sent nothing more, or an answer was
  // an error): `work.request` is null.
  void go_on(gateway_work& work, bool answered);
  // Ends `work.request`, completed as it says; the gateway has then none in progress.
  void finish(gateway_work& work, bool canceled, cancel_cause cause = cancel_cause::withdrawn,
              std::string_view reason = {});
  void act_on_dequeue();
  void time_out_current(rf_address cube);
  // Whether the gateway of `work.request` has answered since last counted; its deadline then
  // runs from `now`.
  bool answered_again(gateway_work& work, time_point now);
  // The gateway whose request in progress is `no`; for no_request the one started first.
  [[nodiscard]] gateway_work* find_work(settings_sequence_no no);
  void do_add();
  void do_scan();
  // One discovery through the adapter `host` and the connection of every new gateway.
  void scan_lan(const std::string& host);
  // Whether the next poll (next_poll) has come (never while exiting).
  [[nodiscard]] bool poll_due() const;
  // Polls now and schedules the next poll a period on.
  void poll();
  void do_poll();
  void do_poll(cube_client& client, const elv::device_data& data, time_point now);
  // Asks one gateway for its device list, as the poll does.
  void poll_one(cube_client& client);
  bool do_rooms_list(rf_address box, room_to_device_list& rooms, const device_type_set& filter);
  void reconnect(const cube_descriptor& id, bool connect, bool silent);
  void connect(cube_client& client, const sockets::server::ip_address& address);
  void shut_down_sequence();
  // Copies the list's clients into `published` (worker thread).
  void publish();

private:
  void loop();
  void fail_pending(const char* why);
  // Whether the process has given up waiting for this worker (under `lock`).
  [[nodiscard]] bool abandoned();
  [[nodiscard]] bool has_call() const;
  call_ptr take_call();
  void guarded(const char* what, const std::function<void()>& step);
};

// The running worker, or null.
task* instance();

// The worker's published copy of its gateway clients (empty without a worker), taken under
// its lock for a moment only: for threads that must not wait for the worker. `strict`: a
// status error when no worker runs or it has ended.
[[nodiscard]] std::vector<cube_client_handle> published_clients(bool strict = false);

// Queues `pending` for its entry's turn and wakes the worker (under the worker's lock).
void add_call(task& worker, call_ptr pending);

// Runs `body` on the worker and waits for it. errors::status_error when the worker has ended.
void call_entry(entry_no entry, std::function<void(task&)> body);
// Wake_Up with a time limit for its acceptance: false when the worker did not take it in
// time (the call is then withdrawn).
bool wake_up_within(duration limit);
// Shut_Down, accepted once the worker has left its loop; false when that did not happen
// before `deadline`.
bool shut_down_until(std::chrono::steady_clock::time_point deadline);
// Forgets the worker: joins its thread when it has terminated, else leaves it to finish on
// its own. Either way the object is freed only once no call from another thread (call_entry,
// enqueue, published_clients) is inside it any more.
void release(bool terminated);

// Worker thread: a trace-file line "IO loop: " + text.
void trace_loop(std::string_view text);

}  // namespace vmr_io::worker

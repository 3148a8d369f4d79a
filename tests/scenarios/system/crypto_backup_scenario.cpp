/*
 * Runs one firmware scenario whose host walks a list of steps in order, each step getting the
 * backup client and a continuation that starts the next step once it calls it. File-scope state
 * ties the pieces together: `run` stores the steps and the check, the boot hook creates the client
 * and host pointer, and the client's record callback appends every chip record to `seen()` while
 * counting down the replies a raw step waits for. Read, write and wipe steps append each client
 * result to `seen()`. A chip step hands a function pointer to a firmware thread and polls a flag
 * that the thread sets. `run` never returns, so it is called once per process.
 */
#include "crypto_backup_scenario.h"

#include <memory>

#include "quor/core/record.h"
#include "quor/core/thread.h"
#include "test_product/key_store_image.h"
#include "timers.h"
#include "vumo_host/frame.h"
#include "vumo_host/sim_transport.h"

namespace crypto_backup_scenario {
namespace {

// The channel as a byte: announced by the host at boot and used for every raw send.
constexpr uint8_t kChannel = static_cast<uint8_t>(vumo_host::Channel::CryptoBackup);

// Kept at file scope because the capture-less link callbacks and `run_step` reach them here;
// `g_client` and `g_host` are only set in the boot hook.
std::vector<Step> g_steps;
std::unique_ptr<vumo_host::CryptoBackupClient> g_client;
vumo_host::IntercomHost* g_host = nullptr;
// Replies the current raw step still waits for; `g_raw_done` is that step's continuation, called
// when this reaches zero.
size_t g_raw_waiting = 0;
std::function<void()> g_raw_done;
void (*g_chip_fn)() = nullptr;
// Written by the firmware thread and read by the host's polling, hence volatile.
volatile bool g_chip_fn_done = false;

// Step i's continuation starts step i+1, so a step begins only after the previous one called
// `done`; past the last step nothing more runs and the scenario waits for its run time to end.
void run_step(size_t i) {
  if (i >= g_steps.size()) return;
  g_steps[i](*g_client, [i] { run_step(i + 1); });
}

// Polls every millisecond for the firmware thread's end (set in firmware context).
void wait_chip(std::function<void()> done) {
  // Calls the continuation as soon as the firmware thread has set the flag.
  if (g_chip_fn_done) return done();
  // Otherwise it checks again one simulated millisecond later, holding `done` in the timer
  // callback.
  host_link_scenario::at_ms(host_link_scenario::now_ms() + 1, [done] { wait_chip(done); });
}

}  // namespace

// Created on first use and shared by the steps, the record callback and the test checks.
Seen& seen() {
  static Seen s;
  return s;
}

Step read() {
  return [](vumo_host::CryptoBackupClient& c, std::function<void()> done) {
    // A false return means the client did not start the operation; then `done` is never called and
    // no later step runs.
    EXPECT_TRUE(c.read([done](const vumo_host::BackupResult& r) {
      seen().results.push_back(r);
      done();
    }));
  };
}

Step wipe() {
  return [](vumo_host::CryptoBackupClient& c, std::function<void()> done) {
    EXPECT_TRUE(c.wipe([done](const vumo_host::BackupResult& r) {
      seen().results.push_back(r);
      done();
    }));
  };
}

Step write(Bytes image) {
  return [image](vumo_host::CryptoBackupClient& c, std::function<void()> done) {
    EXPECT_TRUE(c.write(image, [done](const vumo_host::BackupResult& r) {
      seen().results.push_back(r);
      done();
    }));
  };
}

Step send_raw(Bytes record, size_t replies) {
  return [record, replies](vumo_host::CryptoBackupClient&, std::function<void()> done) {
    // Set before sending, so a reply that arrives during the send is already counted; a new raw
    // step overwrites any count still open.
    g_raw_waiting = replies;
    g_raw_done = done;
    const vumo_host::SendResult sent = g_host->send(kChannel, record);
    // A send the host holds for later is accepted as well as one sent at once.
    EXPECT_TRUE(sent.outcome == vumo_host::SendOutcome::Sent || sent.outcome == vumo_host::SendOutcome::Held)
        << vumo_host::send_outcome_name(sent.outcome);
    // With no replies awaited the step ends at once.
    if (replies == 0) done();
  };
}

Step on_chip(void (*fn)()) {
  return [fn](vumo_host::CryptoBackupClient&, std::function<void()> done) {
    g_chip_fn = fn;
    // Cleared before the thread exists, so `wait_chip` cannot see the end of an earlier chip step.
    g_chip_fn_done = false;
    BaseType_t woken = pdFALSE;
    // The kernel's timer task starts the thread, as a peripheral's interrupt would hand work over.
    xTimerPendFunctionCallFromISR(
        [](void*, uint32_t) {
          QuorThread* t = quor_thread_alloc_ex("ScenarioChip", 4096, [](void*) -> int32_t {
            // The thread keeps the radio's record open while `fn` runs and closes it before
            // raising the flag.
            quor_record_open("wifi");  // the radio is up, as for every user of the key store
            g_chip_fn();
            quor_record_close("wifi");
            g_chip_fn_done = true;
            return 0;
          }, nullptr);
          // The thread frees itself once it has stopped, since nothing on the host side holds it.
          quor_thread_set_state_callback(t, [](QuorThread* thread, QuorThreadState state, void*) {
            if (state == QuorThreadStateStopped) quor_thread_free(thread);
          });
          quor_thread_start(t);
        },
        nullptr, 0, &woken);
    // Polling starts at once; the thread starts only once the timer task runs the pended call.
    wait_chip(done);
  };
}

Bytes factory_image() {
  return Bytes(test_product::kKeyStoreImage, test_product::kKeyStoreImage + test_product::kKeyStoreImageBytes);
}

[[noreturn]] void run(BackupRun backup_run) {
  host_link_scenario::LinkRun run;
  run.run_ms = backup_run.run_ms;
  run.state_dir = backup_run.state_dir;
  run.host.announce = {kChannel};
  g_steps = std::move(backup_run.steps);
  // Static so that the capture-less check lambda below can reach the caller's check.
  static std::function<void(const std::string&)> check;
  check = std::move(backup_run.check);
  run.at_boot = [](vumo_host::IntercomHost& host) {
    g_host = &host;
    // Static so that the clock outlives the boot hook that hands it to the client.
    static vumo_host::SimClock clock;
    g_client = std::make_unique<vumo_host::CryptoBackupClient>(host, clock);
    g_client->on_record([](const vumo_host::BackupRecord& r) {
      seen().records.push_back(r);
      // Records that arrive while no raw step waits are only stored.
      if (g_raw_waiting > 0 && --g_raw_waiting == 0) g_raw_done();
    });
  };
  // The first step runs only once the link is up.
  run.on_up = [](vumo_host::IntercomHost&) { run_step(0); };
  run.check = [](vumo_host::IntercomHost& host, const std::string& log, const host_link_scenario::ChipPeer&) {
    EXPECT_EQ(host.state(), vumo_host::LinkState::Up) << host.error();
    // Any record the client failed to decode fails the test, whatever the caller's check says.
    EXPECT_EQ(g_client->bad_records(), 0u) << "the chip sent a backup record that does not decode";
    if (check) check(log);
  };
  host_link_scenario::run_firmware(std::move(run));
}

}  // namespace crypto_backup_scenario

// Rows per second through the SQLite datalog sink beside the same INSERT texts prepared once
// and bound and stepped through SQLite's C API, on files in one folder, both in the journal
// mode the sink asks for (a write-ahead log). Both write the same mix of the seven row kinds,
// each row its own transaction, in rounds that alternate which side goes first, so that the
// file system's drift falls on both alike; prints the median rate of each side's rounds, the
// ratio and the load average.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_rounds.hpp"
#include "vmr_database_page.hpp"

namespace {

namespace page = vmr_database_page;
using clock_type = std::chrono::steady_clock;

constexpr int rounds = 9;
// Rows run through the kinds as row % 7, so this has to stay a multiple of 7 for each round to
// hold the same number of every kind.
constexpr int rows_per_round = 350;  // 50 of each kind

// Supplies the settings object that the sink's create() takes; only the file name carries a value
// here, since the database is a plain file.
struct entries : page::page_entries {
  std::string name;
  std::string file_name() const override { return name; }
  std::string dsn() const override { return {}; }
  std::string user() const override { return {}; }
  std::string password() const override { return {}; }
};

// One record serves all seven kinds: it fills the fields of each of them, and raw_writer::write
// binds just those its kind has. Building it once, ahead of the rounds, keeps that cost out of the
// timings.
page::db_record sample() {
  page::db_record data;
  data.set_temperature = page::centigrade(21.5);
  data.new_temperature = page::centigrade(19.0);
  data.is_temperature = page::centigrade(20.3);
  data.offset = page::centigrade(-0.5);
  data.slots = 42;
  data.device_type = 1;
  data.valve = 75;
  data.open = 0;
  data.error = 0;
  data.duty = 12;
  data.battery_low = 0;
  data.panel_locked = 0;
  data.mode = 1;
  return data;
}

// Does not return, so code after a call to it may assume that the checked step succeeded.
void fail(const char* what) {
  std::fprintf(stderr, "failed: %s\n", what);
  std::exit(1);
}

// The reference: the seven texts prepared once, rows bound and stepped directly.
class raw_writer {
public:
  // The steps depend on their order: the table must exist before the inserts are prepared, because
  // SQLite resolves table and column names while it compiles a statement.
  explicit raw_writer(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
      fail("open");
    // The sink's own settings: a write-ahead log, and a wait for a busy file.
    if (sqlite3_exec(db_, "PRAGMA busy_timeout = 2000; PRAGMA journal_mode = WAL", nullptr,
                     nullptr, nullptr) != SQLITE_OK)
      fail("journal mode");
    if (sqlite3_exec(db_, std::string(page::sqlite_table_text).c_str(), nullptr, nullptr,
                     nullptr) != SQLITE_OK)
      fail("create table");
    // The position in this array is the kind number. It has to agree with the switch in write()
    // and with the cases of sink_write(), or the two sides would store different rows for the same
    // number.
    const std::string_view texts[7] = {
        page::sqlite_insert_status_text,
        page::sqlite_insert_minimal_device_text,
        page::sqlite_insert_shutter_contact_text,
        page::sqlite_insert_wall_thermostat_short_text,
        page::sqlite_insert_wall_thermostat_full_text,
        page::sqlite_insert_radiator_thermostat_short_text,
        page::sqlite_insert_radiator_thermostat_full_text};
    for (int kind = 0; kind < 7; ++kind) {
      // The length -1 makes SQLite read up to a terminating zero, which a string_view does not
      // promise; the temporary string adds one and lives until the call has returned.
      if (sqlite3_prepare_v2(db_, std::string(texts[kind]).c_str(), -1, &inserts_[kind],
                             nullptr) != SQLITE_OK)
        fail("prepare");
    }
  }
  // Statements go before the connection, as sqlite3_close refuses to close one that still has
  // unfinalized statements. Finalizing a null entry does nothing.
  ~raw_writer() {
    for (sqlite3_stmt* insert : inserts_) sqlite3_finalize(insert);
    sqlite3_close(db_);
  }

  // Parameters count from 1, and the first four are the same for all kinds. A status row (kind 0)
  // has six in all; the others share seven and may add more from number 8 on, so kind 4 ends at 10
  // and kind 6 at 12. Kind 1 needs nothing beyond the seven and takes the default branch.
  void write(int kind, std::uint32_t address, const page::db_record& data) {
    sqlite3_stmt* s = inserts_[kind];
    char stamp[32];
    time_stamp(stamp);
    // SQLITE_TRANSIENT has SQLite copy the text at once. A binding outlives both the reset and
    // this call, while stamp is gone when the function returns.
    sqlite3_bind_text(s, 1, stamp, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 2, static_cast<int>(address));
    sqlite3_bind_int(s, 3, data.device_type);
    sqlite3_bind_int(s, 4, data.error);
    if (kind == 0) {
      sqlite3_bind_int(s, 5, data.duty);
      sqlite3_bind_int(s, 6, data.slots);
    } else {
      sqlite3_bind_int(s, 5, data.battery_low);
      sqlite3_bind_int(s, 6, data.panel_locked);
      sqlite3_bind_int(s, 7, data.mode);
    }
    switch (kind) {
      case 2:
        sqlite3_bind_int(s, 8, data.open);
        break;
      // Both wall thermostat kinds begin with the set and the new temperature; only the full one
      // adds the measured temperature, as parameter 10.
      case 3:
      case 4:
        sqlite3_bind_double(s, 8, data.set_temperature.degrees());
        sqlite3_bind_double(s, 9, data.new_temperature.degrees());
        if (kind == 4) sqlite3_bind_double(s, 10, data.is_temperature.degrees());
        break;
      case 5:
        sqlite3_bind_double(s, 8, data.set_temperature.degrees());
        sqlite3_bind_double(s, 9, data.new_temperature.degrees());
        sqlite3_bind_double(s, 10, data.offset.degrees());
        sqlite3_bind_int(s, 11, data.valve);
        break;
      // The measured temperature takes place 10 here, which moves the offset to 11 and the valve
      // to 12, one further than in kind 5.
      case 6:
        sqlite3_bind_double(s, 8, data.set_temperature.degrees());
        sqlite3_bind_double(s, 9, data.new_temperature.degrees());
        sqlite3_bind_double(s, 10, data.is_temperature.degrees());
        sqlite3_bind_double(s, 11, data.offset.degrees());
        sqlite3_bind_int(s, 12, data.valve);
        break;
      default:
        break;
    }
    // With no BEGIN around it, the step commits its row by itself. The reset after it is needed
    // before the next row, since SQLite rejects binding to a statement that has been stepped and
    // not reset.
    if (sqlite3_step(s) != SQLITE_DONE) fail("step");
    sqlite3_reset(s);
  }

private:
  // Local time with hundredths, as the sink writes it.
  static void time_stamp(char (&text)[32]) {
    // A single clock reading feeds both the seconds and the fraction, so the two parts belong to
    // the same moment.
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // Milliseconds ending in 12345 become 1234 after the division by 10, and % 100 leaves 34,
    // printed as ".34".
    const auto hundredths =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() /
        10 % 100;
    // strftime returns the 19 characters written without the terminator, so the fraction
    // overwrites that terminator and the whole text is 22 characters long.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%02d", static_cast<int>(hundredths));
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* inserts_[7] = {};
};

// Uses the same kind numbers as raw_writer::write. Kind 6 falls to the default, so callers keep to
// 0 to 6, which row % 7 does.
void sink_write(page::abstract_data_base& sink, int kind, page::rf_address address,
                const page::db_record& data) {
  switch (kind) {
    case 0: sink.insert_status(address, data); break;
    case 1: sink.insert_minimal_device(address, data); break;
    case 2: sink.insert_shutter_contact(address, data); break;
    case 3: sink.insert_wall_thermostat_short(address, data); break;
    case 4: sink.insert_wall_thermostat_full(address, data); break;
    case 5: sink.insert_radiator_thermostat_short(address, data); break;
    default: sink.insert_radiator_thermostat_full(address, data); break;
  }
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "varmora-bench-sqlite-sink";
  // Leftovers of an earlier run go first, so that both databases start without rows.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  entries names;
  names.name = (dir / "sink.db").string();

  auto sink = page::data_base_handles::ref(new page::sqlite_data);
  if (sink->create(names, true)) fail("sink create");
  raw_writer raw((dir / "raw.db").string());
  const page::db_record data = sample();

  // The journal mode each file ended up in: the comparison holds only when they agree.
  const auto journal_mode = [](const std::string& file) {
    sqlite3* db = nullptr;
    std::string mode = "?";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_exec(
          db, "PRAGMA journal_mode",
          [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
            // Zero lets sqlite3_exec carry on; any other value would abort the query.
            return 0;
          },
          &mode, nullptr);
    }
    sqlite3_close(db);
    return mode;
  };
  std::vector<double> sink_rates;
  std::vector<double> raw_rates;
  // Gives rows per second for one round of one side: 350 rows in 0.05 s make 7000.
  const auto timed = [](const auto& write) {
    const auto start = clock_type::now();
    for (int row = 0; row < rows_per_round; ++row) write(row);
    return rows_per_round / std::chrono::duration<double>(clock_type::now() - start).count();
  };
  for (int round = 0; round < rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      // In round 0 side 0 is the sink and side 1 the raw writer; in round 1 both comparisons turn
      // round and the raw writer goes first.
      if ((side == 0) == (round % 2 == 0)) {
        sink_rates.push_back(timed([&](int row) {
          sink_write(*sink, row % 7, page::rf_address(static_cast<std::uint32_t>(row)), data);
        }));
      } else {
        raw_rates.push_back(
            timed([&](int row) { raw.write(row % 7, static_cast<std::uint32_t>(row), data); }));
      }
    }
  }
  const std::string sink_mode = journal_mode(names.name);
  const std::string raw_mode = journal_mode((dir / "raw.db").string());
  sink.invalidate();

  const double sink_rate = bench_rounds::median(sink_rates);
  const double raw_rate = bench_rounds::median(raw_rates);
  std::printf("file system of %s, %d rounds of %d rows each, one transaction per row\n",
              dir.string().c_str(), rounds, rows_per_round);
  std::printf("SQLite sink:         %10.0f rows/s (median; journal mode %s)\n", sink_rate,
              sink_mode.c_str());
  std::printf("raw sqlite3 C API:   %10.0f rows/s (median; journal mode %s)\n", raw_rate,
              raw_mode.c_str());
  // These are rates, not times, so a ratio above 1 means that the sink was the faster side.
  std::printf("ratio sink/raw:      %10.3f\n", sink_rate / raw_rate);
  std::printf("load average %s\n", bench_rounds::load_average().c_str());
  std::filesystem::remove_all(dir);
  return 0;
}

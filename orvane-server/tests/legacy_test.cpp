// The older line protocol (its commands, the one-exchange server over real loopback sockets,
// the discovery file), streamed items and client errors, and the retry and breaker helpers.
#include <fstream>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "orvane/core/serial/json.hpp"
#include "orvane/server/legacy_client.hpp"
#include "orvane/server/legacy_server.hpp"
#include "orvane/server/ndjson_stream.hpp"
#include "orvane/server/retry_policy.hpp"
#include "orvane/testing/isolated.hpp"
#include "orvane/testing/read_errors.hpp"
#include "orvane/testing/run_async.hpp"
#include "orvane/testing/temp_dir.hpp"

namespace orvane::server {
namespace {

using namespace std::chrono_literals;
namespace serial = core::serial;
namespace awareness = interaction::awareness;
using testing::json_error;

// ---- commands and responses ----

TEST(LegacyCommands, ReadForms) {
  // A command without fields is a bare string or an object with a null value. Fields may come as
  // an array in declared order or as an object in either order, where an unknown key such as
  // `extra` is ignored. White space after the value, here CR LF, does no harm.
  const struct {
    const char* text;
    const char* name;
  } cases[] = {
      {R"("Ping")", "Ping"},
      {R"({"Ping":null})", "Ping"},
      {"\"Ping\"\r\n", "Ping"},
      {R"({"SetZoom":[2]})", "SetZoom"},
      {R"({"SetZoom":{"extra":true,"level":1.5}})", "SetZoom"},
      {R"({"SetPanel":{"visible":true,"panel":"audio"}})", "SetPanel"},
      {R"({"Navigate":["n1"]})", "Navigate"},
      {R"({"MergeGraph":{"nodes":[{"id":"a","name":"A","veltan_type":"t","endpoint":"","capabilities":[],)"
       R"("health":"Warning","last_seen":1}],"edges":[{"from":"a","to":"b"}]}})",
       "MergeGraph"},
      {R"("ReloadScenario")", "ReloadScenario"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto command = serial::read_json<IpcCommand>(c.text);
    EXPECT_EQ(command.name(), c.name);
  }
  // The positional form must fill the field itself, not just select the variant: `[2]` gives level
  // 2. `std::get` throws if another alternative is held.
  EXPECT_EQ(std::get<command::SetZoom>(serial::read_json<IpcCommand>(R"({"SetZoom":[2]})").value).level, 2.0f);
  // Index 7 is the MergeGraph row. A row inserted above it shifts the index, and `std::get` below
  // would then throw instead of reading a graph.
  const auto merge = serial::read_json<IpcCommand>(std::string(cases[7].text));
  const auto& graph = std::get<command::MergeGraph>(merge.value);
  // ASSERT rather than EXPECT, because the next line indexes `nodes[0]`, which is undefined on an
  // empty vector.
  ASSERT_EQ(graph.nodes.size(), 1u);
  EXPECT_EQ(graph.nodes[0].name, "A");
  ASSERT_EQ(graph.edges.size(), 1u);
  // Written back, a command reads as itself.
  const auto panel = serial::read_json<IpcCommand>(R"({"SetPanel":{"visible":true,"panel":"audio"}})");
  // The writer uses its own field order: `visible` came first in the text read, but `panel` is
  // written first. A command without fields is written as the bare string, never as the object
  // with null that the reader also takes.
  EXPECT_EQ(serial::write_json(panel), R"({"SetPanel":{"panel":"audio","visible":true}})");
  EXPECT_EQ(serial::write_json(IpcCommand{command::Show{}}), R"("Show")");
}

TEST(LegacyCommands, ReadErrors) {
  // The expected texts are fragments, found by substring search, so the position that follows in
  // the full message is not pinned. An empty line and a lone line feed both count as end of input,
  // not as an unknown command.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"("SetZoom")", "invalid type: unit variant, expected struct variant"},
      {R"({"Ping":null,"Hide":null})", "invalid value: map, expected map with a single key"},
      {R"({"Ping":1})", "invalid type: integer `1`, expected unit variant"},
      {R"("Jump")",
       "unknown variant `Jump`, expected one of `Ping`, `GetStatus`, `GetState`, `TransferState`, `MergeGraph`, "
       "`Show`, `Hide`, `Shutdown`, `ListInstances`, `SetPanel`, `SetZoom`, `FitToView`, `SetMode`, `Navigate`, "
       "`ReloadScenario`"},
      {"5", "invalid type: integer `5`, expected enum IpcCommand"},
      {R"({"SetZoom":"x"})", "invalid type: string \"x\", expected struct variant IpcCommand::SetZoom"},
      {R"({"SetZoom":{}})", "missing field `level`"},
      {R"({"SetZoom":{"level":1,"level":2}})", "duplicate field `level`"},
      {R"({"SetMode":[]})", "invalid length 0, expected struct variant IpcCommand::SetMode with 1 element"},
      {"", "EOF while parsing a value"},
      {"\n", "EOF while parsing a value"},
      {R"("Ping" "Ping")", "trailing characters"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(json_error<IpcCommand>(c.text).find(c.error), std::string::npos)
        << c.text << "\n" << json_error<IpcCommand>(c.text);
  }
}

TEST(LegacyCommands, MotorCommands) {
  // A command with no motor counterpart gives an empty result, shown here as "none". That lets one
  // table of texts cover both outcomes.
  const auto motor = [](const char* text) {
    const auto m = serial::read_json<IpcCommand>(text).to_motor_command();
    return m ? awareness::debug_text(*m) : std::string("none");
  };
  // Panel names are matched with their case: `audio` is the known AudioPanel, while `Audio` falls
  // through to a custom panel that keeps the text as given.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"SetPanel":{"panel":"Audio","visible":true}})", R"(SetPanelVisibility { panel: Custom("Audio"), visible: true })"},
      {R"({"SetPanel":{"panel":"audio","visible":false}})", "SetPanelVisibility { panel: AudioPanel, visible: false }"},
      {R"({"SetZoom":[2.5]})", "SetZoom { level: 2.5 }"},
      {R"("FitToView")", "FitToView"},
      {R"({"SetMode":["3d"]})", R"(SetMode { mode: "3d" })"},
      {R"({"Navigate":["n1"]})", R"(Navigate { target_node: "n1" })"},
      {R"("GetStatus")", "none"},
      {R"({"MergeGraph":{"nodes":[],"edges":[]}})", "none"},
      {R"("ReloadScenario")", "none"},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(motor(text), expected) << text;

  using K = awareness::PanelId::Kind;
  // Several panels answer to two names, such as `controls` and `left_sidebar`. Nothing is trimmed
  // or refused: " audio" with its leading space and the empty text both become custom panels
  // holding exactly that text.
  const std::pair<const char*, awareness::PanelId> panels[] = {
      {"left_sidebar", K::LeftSidebar},       {"controls", K::LeftSidebar},
      {"right_sidebar", K::RightSidebar},     {"top_menu", K::TopMenu},
      {"system_dashboard", K::SystemDashboard}, {"dashboard", K::SystemDashboard},
      {"audio_panel", K::AudioPanel},         {"audio", K::AudioPanel},
      {"trust_dashboard", K::TrustDashboard}, {"trust", K::TrustDashboard},
      {"proprioception", K::Proprioception},  {"graph_stats", K::GraphStats},
      {" audio", awareness::PanelId::custom(" audio")}, {"", awareness::PanelId::custom("")},
  };
  for (const auto& [text, id] : panels) EXPECT_TRUE(panel_from_text(text) == id) << '"' << text << '"';
}

TEST(LegacyCommands, ResponsesWriteAndReadBack) {
  const auto id = core::InstanceId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  // Only some fields are set, so the Status row also pins how the rest are written: an unset
  // window id and name as null, the counts as 0.
  InstanceStatus status;
  status.instance_id = id;
  status.pid = 7;
  status.uptime_seconds = 3;
  status.window_visible = true;
  status.metadata = {{"k", "v"}};
  const std::pair<IpcResponse, const char*> cases[] = {
      {{response::Success{}}, R"("Success")"},
      {{response::Pong{}}, R"("Pong")"},
      {{response::Error{"boom"}}, R"({"Error":{"message":"boom"}})"},
      {{response::InstanceList{{id}}}, R"({"InstanceList":["67e55044-10b1-426f-9247-bb680e5fe0c8"]})"},
      {{response::Status{status}},
       R"({"Status":{"instance_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","pid":7,"window_id":null,"name":null,)"
       R"("uptime_seconds":3,"node_count":0,"edge_count":0,"window_visible":true,"metadata":{"k":"v"}}})"},
  };
  // Reading is checked by writing the result again and comparing texts, so a field lost or changed
  // on the way in shows up as a difference, without an equality operator on the responses.
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(serial::write_json(value), text);
    EXPECT_EQ(serial::write_json(serial::read_json<IpcResponse>(text)), text);
  }
  core::SessionState state(id);
  // The session state is compared as a value after the round trip, so this check does not depend
  // on its JSON layout.
  const std::string state_text = serial::write_json(IpcResponse{response::State{state}});
  EXPECT_EQ(std::get<response::State>(serial::read_json<IpcResponse>(state_text).value).state, state);
  // A response that carries a payload is refused as a bare string, and an Error without its
  // message is refused too; neither falls back to defaults.
  EXPECT_NE(json_error<IpcResponse>(R"("Status")").find("expected newtype variant"), std::string::npos);
  EXPECT_NE(json_error<IpcResponse>(R"({"Error":{}})").find("missing field `message`"), std::string::npos);
  EXPECT_NE(json_error<InstanceStatus>("[]").find("struct InstanceStatus"), std::string::npos);
}

// ---- the server over loopback TCP ----

// A server on 127.0.0.1 with its own runtime thread; the test answers its commands: Ping with
// Pong, GetStatus with an error, Hide by dropping the reply sender.
class LoopbackServer {
 public:
  // Starts the parts in the order they depend on each other: the channels, the coroutine that
  // binds, the thread that runs it, then the wait for the port, and last the consumer. When the
  // constructor returns, the port is known and listening, so a test can connect at once.
  LoopbackServer() {
    auto [command_tx, command_rx] = core::make_unbounded_channel<CommandRequest>();
    auto [shutdown_tx, shutdown_rx] = core::make_unbounded_channel<ShutdownRequest>();
    shutdown_.emplace(std::move(shutdown_tx));
    std::promise<std::uint16_t> bound;
    // The coroutine owns the command sender and the shutdown receiver and passes them on to the
    // listener. It is `mutable` because captures that are const could not be moved out. `bound` is
    // a local of the constructor, captured by reference, so it must not be touched after the port
    // is set.
    auto start = [&, tx = std::move(command_tx), rx = std::move(shutdown_rx)]() mutable -> boost::asio::awaitable<void> {
      auto bind = core::bind_transport(core::TransportEndpoint::tcp("127.0.0.1", 0));
      auto listener = co_await std::move(bind);
      const std::string addr = listener.local_addr_display();
      bound.set_value(static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
      spawn_tcp_listener(io_.get_executor(), std::move(listener), std::move(tx), std::move(rx));
    };
    boost::asio::co_spawn(io_, std::move(start), boost::asio::detached);
    // `run()` returns once no work is left. That is what makes joining this thread a way to wait
    // for the accept loop to end.
    runtime_ = std::thread([this] { io_.run(); });
    // Blocks until the runtime thread has bound the listener. The thread must already be running
    // here, or nothing would ever set the value.
    port_ = bound.get_future().get();
    consumer_ = std::thread([this, rx = std::move(command_rx)]() mutable { answer(rx); });
  }
  ~LoopbackServer() {
    // Dropping the sender ends the accept loop, which lets the runtime thread finish. The consumer
    // is joined last, since its loop ends only when the command channel has nothing more to give.
    // After `stop()` the runtime thread is already joined, hence the `joinable()` check.
    shutdown_.reset();
    if (runtime_.joinable()) runtime_.join();
    consumer_.join();
  }

  std::uint16_t port() const { return port_; }
  /// Ends the accept loop by a message, or by dropping the only sender; waits until it ended.
  void stop(bool by_message) {
    // Sending keeps the sender alive, so in that case the message alone can be what ends the loop.
    // The join is unconditional: a second call would throw, as the thread is no longer joinable.
    if (by_message) (void)shutdown_->send(ShutdownRequest{});
    else shutdown_.reset();
    runtime_.join();
  }
  std::size_t commands_seen() {
    // The consumer thread changes the count, so reading it takes the same lock.
    std::lock_guard lock(m_);
    return seen_;
  }

  /// Connects, sends `bytes`, closes the sending side and reads until the server closes.
  std::string exchange(const std::string& bytes) const {
    // A context of its own, separate from the server's. It is never run, because only blocking
    // calls are made on the socket.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    boost::asio::write(socket, boost::asio::buffer(bytes));
    // Closes just the sending half. The server sees the end of the stream, which completes a line
    // sent without a line feed, while the answer can still come back.
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    // Asio's blocking read waits in poll() past any SO_RCVTIMEO, so a server that never closes
    // would hang the test: each read waits at most 5 s here, and a silent server ends the answer.
    std::string answer;
    const int fd = socket.native_handle();
    for (;;) {
      // Zero means 5 s passed in silence and a negative value means poll failed. Both return what
      // has arrived so far, so a test fails on a short answer instead of hanging.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      char chunk[4096];
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      // Zero is the server's orderly close, a negative value an error such as a reset connection.
      // Bytes received before either still count as the answer.
      if (got <= 0) break;
      answer.append(chunk, static_cast<std::size_t>(got));
    }
    return answer;
  }

 private:
  void answer(CommandReceiver& rx) {
    for (;;) {
      auto next = rx.recv_blocking();
      if (!next) return;
      const CommandRequest request = std::move(*next);  // its reply sender goes with this turn
      {
        // Counted before the reply is sent or its sender dropped. A client that has seen the
        // answer or the close caused by it therefore finds its command already in
        // `commands_seen()`.
        std::lock_guard lock(m_);
        ++seen_;
      }
      const auto name = request.command.name();
      if (name == "Ping") (void)request.reply.send(IpcResponse{response::Pong{}});
      if (name == "GetStatus") (void)request.reply.send(IpcResponse{response::Error{"no status"}});
    }
  }

  // Declared before the threads, so it is destroyed after them. The mutex and the counter come
  // after `consumer_` and are destroyed before it, which is why the destructor must join the
  // consumer itself. They are also ready before the constructor body starts either thread.
  boost::asio::io_context io_;
  std::optional<ShutdownSender> shutdown_;
  std::uint16_t port_ = 0;
  std::thread runtime_;
  std::thread consumer_;
  std::mutex m_;
  std::size_t seen_ = 0;
};

TEST(LegacyServer, OneCommandOneResponse) {
  LoopbackServer server;
  // One server takes all rows in turn, so a bad line must not end the accept loop. Text that does
  // not read as a command, including one with the non-UTF-8 byte 0xff, gets a close with no
  // answer. The GetStatus error is an ordinary response made by the application.
  const struct {
    std::string sent;
    std::string answer;
    std::size_t commands;  // how many reached the application
  } cases[] = {
      {"\"Ping\"\r\n", "\"Pong\"\n", 1},
      {"{\"Ping\":null}", "\"Pong\"\n", 1},  // the end of the stream ends the line too
      {"\"GetStatus\"\n", "{\"Error\":{\"message\":\"no status\"}}\n", 1},
      {"\"Ping\"\n\"GetStatus\"\n", "\"Pong\"\n", 1},  // the second line is never read
      {"", "", 0},
      {"\n", "", 0},
      {"\"Ping\" \"Ping\"\n", "", 0},
      {"\"Pi\xffng\"\n", "", 0},
      {"\"Hide\"\n", "", 1},  // the application dropped the reply sender
  };
  for (const auto& c : cases) {
    // The count runs on across rows, so each row checks the difference. It shows whether an empty
    // answer means the line was refused (0) or the application gave no reply (1, the Hide row).
    const std::size_t before = server.commands_seen();
    EXPECT_EQ(server.exchange(c.sent), c.answer) << c.sent;
    EXPECT_EQ(server.commands_seen() - before, c.commands) << c.sent;
  }
}

TEST(LegacyServer, ShutdownByMessageOrByDroppingTheSender) {
  for (bool by_message : {true, false}) {
    LoopbackServer server;
    // Proves the server was answering beforehand, so the refusal below can only come from stopping
    // it.
    ASSERT_EQ(server.exchange("\"Ping\"\n"), "\"Pong\"\n");
    server.stop(by_message);
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    // Refusal shows that the listening socket is closed, not merely that accepting stopped: while
    // a socket listens, the kernel completes connections by itself. The overload with an error
    // code reports the failure instead of throwing.
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()}, ec);
    EXPECT_EQ(ec, boost::asio::error::connection_refused) << by_message;
  }
}

TEST(LegacyServer, LogsEachFailureAndTheShutdown) {
  ORVANE_EXPECT_ISOLATED(({}), [] {
    // The server lives inside the captured function, so both its threads are joined before the
    // capture ends and no line can arrive late.
    const std::string log = testing::capture_log([] {
      LoopbackServer server;
      server.exchange("");
      server.exchange("\"Hide\"\n");
      server.exchange("\"Ping\"\n");
      server.stop(true);
    });
    // These are fragments. The first stops before the peer's port, which differs from run to run.
    // The empty exchange causes the parse error and the dropped Hide reply causes "Channel
    // closed".
    for (const char* line :
         {"TCP connection from: 127.0.0.1:",
          "TCP connection error: Parse error: Failed to parse command: EOF while parsing a value at line 1 column 0",
          "TCP connection error: Channel closed", "Received IPC command: Ping", "TCP IPC server shutting down"}) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
  });
}

TEST(LegacyServer, CommandMustArriveInTime) {
  auto [tx, rx] = core::make_unbounded_channel<CommandRequest>();
  // Named locals, not calls inside co_await: GCC 12 would destroy their copied arguments twice.
  auto task = [&tx]() -> boost::asio::awaitable<void> {
    auto bind = core::bind_transport(core::TransportEndpoint::tcp("127.0.0.1", 0));
    auto listener = co_await std::move(bind);
    const std::string addr = listener.local_addr_display();
    const auto port = static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    auto connect = core::connect_direct(core::TransportEndpoint::tcp("127.0.0.1", port));
    // Connecting before accepting works in one coroutine because the kernel completes the
    // handshake for a listening socket. The peer must stay alive unused: if it were closed, the
    // server would read the end of the stream rather than run into the time limit.
    auto silent_peer = co_await std::move(connect);
    auto stream = co_await listener.accept();
    auto exchange = handle_connection_impl(stream, tx, 100ms);
    co_await std::move(exchange);
  };
  const auto error = testing::catch_error<LegacyServerError>([&] { return testing::run_async(task); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), LegacyServerError::Kind::Io);
  EXPECT_STREQ(error->what(), "IO error: Failed to read command: no command within 100ms");
}

TEST(LegacyServer, LoopbackPeers) {
  const std::pair<const char*, bool> cases[] = {{"127.0.0.1", true},       {"127.8.9.1", true},
                                                {"::1", true},             {"::ffff:127.0.0.1", true},
                                                {"10.0.0.1", false},       {"::ffff:10.0.0.1", false},
                                                {"fe80::1", false},        {"0.0.0.0", false}};
  for (auto [text, loopback] : cases) EXPECT_EQ(is_loopback_peer(boost::asio::ip::make_address(text)), loopback) << text;
}

TEST(LegacyServer, DiscoveryFileAndCleanUp) {
  ORVANE_EXPECT_ISOLATED(({{"ECOSYSTEM_RUNTIME_DIR", std::nullopt}}), [] {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Building a path from a null pointer is undefined, so the test ends here if the variable is
    // not set.
    ASSERT_NE(runtime, nullptr);
    const auto file = discovery_file_path();
    EXPECT_EQ(file, std::filesystem::path(runtime) / "quenmar" / "orvane-ipc-port");

    // An IPv6 address is put in brackets, so that its own colons cannot be confused with the one
    // before the port.
    const std::pair<IpcTransport, const char*> displays[] = {
        {{IpcTransport::Tcp{core::IpAddress::v4(127, 0, 0, 1), 9000}}, "tcp:127.0.0.1:9000"},
        {{IpcTransport::Tcp{*core::IpAddress::parse("::1"), 9000}}, "tcp:[::1]:9000"},
        {{IpcTransport::Unix{"/run/x/orvane.sock"}}, "unix:/run/x/orvane.sock"},
    };
    // The second text (14 characters) is shorter than the first (18), so leftovers from a file
    // that was overwritten in place but not cut would show.
    for (const auto& [transport, text] : displays) {
      write_discovery_file(transport);
      EXPECT_EQ(testing::slurp(file), text);  // rewritten whole, no line feed
    }

    // Temporary files of writers killed before their rename go with the next write; one of a
    // write in progress (fresh) stays.
    const auto dir_of = file.parent_path();
    const auto stale = dir_of / ".orvane-ipc-port.aB3xY9";
    const auto fresh = dir_of / ".orvane-ipc-port.Qw12er";
    for (const auto& p : {stale, fresh}) std::ofstream(p) << "tcp:127.0.0.1:1";
    // The two files have the same form of name and the same content, so age is the only thing that
    // sets them apart: one is dated an hour back, the other was written just now.
    std::filesystem::last_write_time(stale, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    write_discovery_file(displays[0].first);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh));
    std::filesystem::remove(fresh);

    // A Unix server removes its own socket file and the discovery file; a file that replaced
    // its socket stays, and a TCP server touches no socket file.
    testing::TempDir dir;
    // Plain empty files stand in for sockets. The servers below get just their paths, which is
    // enough to test the removal.
    const auto own = dir.write("own.sock", "");
    const auto replaced = dir.write("replaced.sock", "");
    const auto tcp_neighbour = dir.write("tcp.sock", "");
    {
      IpcServer a({IpcTransport::Unix{own}});
      IpcServer b({IpcTransport::Unix{replaced}});
      // Puts a different file at the path after `b` was created. The path is unchanged, so the
      // destructor has to notice that the file behind it is another one.
      std::filesystem::rename(dir.write("other", "x"), replaced);
      write_discovery_file(a.transport());
    }
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_EQ(testing::slurp(replaced), "x");
    EXPECT_FALSE(std::filesystem::exists(file));
    const std::string log = testing::capture_log([&] {
      IpcServer tcp({IpcTransport::Tcp{core::IpAddress::v4(127, 0, 0, 1), 9000}});
    });
    EXPECT_EQ(log, "");  // no discovery file left: nothing to say
    EXPECT_TRUE(std::filesystem::exists(tcp_neighbour));
  });
}

// ---- streamed items and client errors ----

TEST(StreamItems, WrittenAsOneLine) {
  // NaN has no form in JSON and is written as null. An End without a summary leaves the key out.
  // Object keys come out sorted, so `{"b":1,"a":[true]}` is written with `a` first.
  const std::pair<StreamItem, const char*> cases[] = {
      {{stream_item::Progress{0.25, "copy"}}, "{\"progress\":{\"percent\":0.25,\"message\":\"copy\"}}\n"},
      {{stream_item::Progress{NAN, "?"}}, "{\"progress\":{\"percent\":null,\"message\":\"?\"}}\n"},
      {{stream_item::End{}}, "{\"end\":{}}\n"},
      {{stream_item::End{serial::JsonValue(nlohmann::json{{"n", 2}})}}, "{\"end\":{\"summary\":{\"n\":2}}}\n"},
      {{stream_item::Data{serial::JsonValue(nlohmann::json::parse(R"({"b":1,"a":[true]})"))}},
       "{\"data\":{\"a\":[true],\"b\":1}}\n"},
      {{stream_item::Error{-32000, "boom"}}, "{\"error\":{\"code\":-32000,\"message\":\"boom\"}}\n"},
  };
  for (const auto& [item, line] : cases) EXPECT_EQ(item.to_ndjson_line(), line);
}

TEST(StreamItems, ReadFromALine) {
  // White space around the item is dropped, including the non-ASCII U+00A0 and U+3000. A null
  // summary reads as none. The display rounds to whole percents: 0.126 is 12.6 percent and shows
  // as 13%.
  const std::pair<const char*, const char*> good[] = {
      {"  {\"end\":{\"summary\":null}}\r\n", "End(summary=false)"},
      {"{\"end\":{\"summary\":[1]}}", "End(summary=true)"},
      {"\u00a0{\"progress\":[0.5,\"halfway\"]}\u3000", "Progress(50%: halfway)"},
      {"{\"progress\":{\"message\":\"m\",\"x\":0,\"percent\":0.126}}", "Progress(13%: m)"},
      {"{\"error\":{\"message\":\"boom\",\"code\":-1}}", "Error(-1: boom)"},
      {"{\"data\":{\"z\":null,\"a\":1}}", "Data({\"a\":1,\"z\":null})"},
  };
  for (auto [line, display] : good) {
    EXPECT_EQ(StreamItem::parse_ndjson_line(line).display(), display) << line;
  }
  // An error code must be an integer that fits in 64 signed bits: 9223372036854775808 is 2^63, one
  // above the largest, and is refused rather than wrapped.
  const std::pair<const char*, const char*> bad[] = {
      {"", "EOF while parsing a value"},
      {" \r\n", "EOF while parsing a value"},
      {"\"end\"", "invalid type: unit variant, expected struct variant"},
      {"\"data\"", "invalid type: unit variant, expected newtype variant"},
      {"{\"nope\":1}", "unknown variant `nope`, expected one of `data`, `progress`, `end`, `error`"},
      {"{\"error\":{\"code\":1.5,\"message\":\"m\"}}", "invalid type: floating point `1.5`, expected i64"},
      {"{\"error\":{\"code\":9223372036854775808,\"message\":\"m\"}}", "expected i64"},
      {"{\"progress\":{\"message\":\"m\"}}", "missing field `percent`"},
      {"{\"progress\":{\"percent\":1,\"percent\":1,\"message\":\"m\"}}", "duplicate field `percent`"},
      {"{\"end\":{}} {\"end\":{}}", "trailing characters"},
      {"[]", "invalid type: sequence, expected enum StreamItem"},
  };
  for (auto [line, error] : bad) {
    const std::string text = testing::error_text<serial::ReadError>([&] { return StreamItem::parse_ndjson_line(line); });
    EXPECT_NE(text.find(error), std::string::npos) << line << "\n" << text;
  }
}

TEST(StreamItems, RpcErrorsAndPhases) {
  // The code decides whether there is an error: if it is absent, a string, a fraction or too large
  // for int64 (the row with 2^64 - 1), nothing is extracted. A missing or non-text message merely
  // becomes empty. An error inside a top-level array is not looked for.
  const struct {
    const char* response;
    std::optional<std::pair<std::int64_t, std::string>> error;
  } cases[] = {
      {R"({"jsonrpc":"2.0","result":1,"id":1})", std::nullopt},
      {R"({"error":{"code":-32601}})", std::pair<std::int64_t, std::string>(-32601, "")},
      {R"({"error":{"code":-32000,"message":"boom"}})", std::pair<std::int64_t, std::string>(-32000, "boom")},
      {R"({"error":{"code":5,"message":7}})", std::pair<std::int64_t, std::string>(5, "")},
      {R"({"error":{"code":1.5,"message":"x"}})", std::nullopt},
      {R"({"error":{"code":"1"}})", std::nullopt},
      {R"({"error":{"code":18446744073709551615}})", std::nullopt},
      {R"({"error":{"message":"x"}})", std::nullopt},
      {R"([{"error":{"code":1}}])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_rpc_error(nlohmann::json::parse(c.response)), c.error) << c.response;

  using P = IpcErrorPhase;
  const std::pair<P, const char*> phases[] = {
      {{P::Kind::Connect, "refused"}, "Connect: refused"},   {{P::Kind::Write, "pipe"}, "Write: pipe"},
      {{P::Kind::Read, "eof"}, "Read: eof"},                 {{P::Kind::InvalidJson, "x"}, "InvalidJson: x"},
      {P::json_rpc(-32000, "boom"), "JSON-RPC error (code -32000): boom"},
      {{P::Kind::Timeout, "5s"}, "Timeout: 5s"},             {{P::Kind::Serialization, "y"}, "Serialization: y"},
  };
  for (const auto& [phase, text] : phases) EXPECT_EQ(phase.display(), text);

  const std::pair<IpcClientError, const char*> errors[] = {
      {IpcClientError::connection("c"), "Connection error: c"}, {IpcClientError::io("i"), "IO error: i"},
      {IpcClientError::parse("p"), "Parse error: p"},           {IpcClientError::serialize("s"), "Serialize error: s"},
      {IpcClientError::server("v"), "Server error: v"},
      {IpcClientError::unexpected_response(), "Unexpected response from server"},
      {IpcClientError::directory("d"), "Directory error: d"},
  };
  for (const auto& [error, text] : errors) EXPECT_STREQ(error.what(), text);
}

TEST(StreamItems, ClientFindsTheInstanceSocket) {
  testing::TempDir dir;
  const auto id = core::InstanceId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  // The variable's name is the instance id in upper case, hyphens kept, followed by `_SOCKET`.
  const std::string variable = "67E55044-10B1-426F-9247-BB680E5FE0C8_SOCKET";
  const auto present = dir.write("present.sock", "");
  const auto missing = dir.file("missing.sock");
  const auto found = [&](const std::filesystem::path& p) {
    // The variable is set for the child only, so one call cannot affect the next. Path and error
    // both come back as a string, the result the two checks compare.
    return testing::in_child({{variable, p.string()}}, [&] {
      try {
        return IpcClient::create(id).socket_path().string();
      } catch (const IpcClientError& e) {
        return std::string(e.what());
      }
    });
  };
  EXPECT_EQ(found(present), present.string());
  EXPECT_EQ(found(missing), "Socket not found: " + missing.string());
}

// ---- retry and circuit breaker ----

TEST(Resilience, RetryDelays) {
  // The fields are the first delay, the upper limit and the growth factor. Here the delays are 50,
  // 150 and 450 ms; the next would be 1350 ms and is cut to 1 s.
  const RetryPolicy growing{50ms, 1s, 3.0};
  const RetryPolicy flat{250ms, 1s, 1.0};
  // The limit holds even for the first delay: 2 s is cut to 1 s at attempt 0.
  const RetryPolicy capped{2s, 1s, 2.0};
  // With NaN as the factor no delay can be computed, and the result is the limit rather than zero
  // or an undefined conversion.
  const RetryPolicy odd{10ms, 1s, std::nan("")};
  // The largest attempt number drives 3^n far out of range, which must still end at the limit.
  // With factor 1.0 the delay stays at 250 ms however large the number.
  const std::uint32_t huge = std::numeric_limits<std::uint32_t>::max();
  const struct {
    const RetryPolicy& policy;
    std::uint32_t attempt;
    std::chrono::nanoseconds delay;
  } cases[] = {
      {growing, 0, 50ms}, {growing, 1, 150ms}, {growing, 2, 450ms}, {growing, 3, 1s}, {growing, huge, 1s},
      {flat, 0, 250ms},   {flat, 7, 250ms},    {flat, huge, 250ms}, {capped, 0, 1s}, {odd, 1, 1s},
  };
  for (const auto& c : cases) EXPECT_EQ(c.policy.delay_for_attempt(c.attempt), c.delay) << c.attempt;
}

TEST(Resilience, CircuitBreakerOnAClock) {
  auto now = std::chrono::steady_clock::time_point{};
  // Opens after 3 failures and waits 10 s. The clock is a function reading `now` by reference, so
  // time moves only where the test adds to it and no real waiting is needed.
  CircuitBreaker breaker(3, 10s, [&] { return now; });
  breaker.record_failure();
  breaker.record_failure();
  EXPECT_EQ(breaker.state(), CircuitState::Closed);
  EXPECT_TRUE(breaker.can_attempt());
  breaker.record_failure();
  EXPECT_EQ(breaker.state(), CircuitState::Open);
  now += 9s;
  EXPECT_FALSE(breaker.can_attempt());
  breaker.record_failure();  // while open: the wait starts again
  // The clock is at 18 s: 18 s after the breaker opened, but only 9 s after the last failure at 9
  // s, so attempts stay blocked.
  now += 9s;
  EXPECT_FALSE(breaker.can_attempt());
  now += 1s;  // exactly the reset time since the last failure
  EXPECT_TRUE(breaker.can_attempt());
  EXPECT_EQ(breaker.state(), CircuitState::HalfOpen);
  // Half-open does not use itself up: a second request for an attempt is allowed too, before any
  // result is recorded.
  EXPECT_TRUE(breaker.can_attempt());
  EXPECT_EQ(breaker.failure_count(), 3u);  // counted only while closed
  // A single failure while half-open opens the breaker again, without counting up to 3, and a full
  // wait of 10 s begins.
  breaker.record_failure();
  EXPECT_EQ(breaker.state(), CircuitState::Open);
  EXPECT_FALSE(breaker.can_attempt());
  now += 10s;
  EXPECT_TRUE(breaker.can_attempt());
  // One success while half-open closes the breaker and clears the count, so the next opening would
  // again need 3 failures.
  breaker.record_success();
  EXPECT_EQ(breaker.state(), CircuitState::Closed);
  EXPECT_EQ(breaker.failure_count(), 0u);
}

}  // namespace
}  // namespace orvane::server

// The self-awareness panel: fetching as a task and drawing through the kit's widgets.

#include "orvane/ui/panels/self_awareness_panel.hpp"

#include <atomic>

#include <fmt/format.h>

#include "orvane/core/log/log.hpp"
#include "orvane/desktop/ui.hpp"
#include "orvane/desktop/widgets.hpp"

namespace orvane::ui::selfaware {

namespace log = core::log;
namespace w = desktop::widgets;
using desktop::Color32;
using desktop::Ui;

namespace {

constexpr std::string_view kTarget = "orvane_ui::proprioception_panel";

constexpr Color32 kMuted = Color32::rgb(156, 163, 175), kGreen = Color32::rgb(34, 197, 94),
                  kAmber = Color32::rgb(234, 179, 8), kRed = Color32::rgb(239, 68, 68), kBlue = Color32::rgb(59, 130, 246),
                  kLightBlue = Color32::rgb(96, 165, 250), kEmerald = Color32::rgb(52, 211, 153),
                  kDim = Color32::rgb(107, 114, 128), kNeutral = Color32::rgb(160, 160, 160);

// Critical leaves the switch and shares the red below it, as would a value outside the enum. With
// no default label, compilers can warn here when an enumerator is added.
Color32 status_colour(prop::HealthStatus s) {
  switch (s) {
    case prop::HealthStatus::Healthy: return kGreen;
    case prop::HealthStatus::Degraded: return kAmber;
    case prop::HealthStatus::Critical: break;
  }
  return kRed;
}

const char* status_mark(prop::HealthStatus s) {
  switch (s) {
    case prop::HealthStatus::Healthy: return "💚";
    case prop::HealthStatus::Degraded: return "💛";
    case prop::HealthStatus::Critical: break;
  }
  return "❤️";
}

void label(Ui& ui, std::string_view s, std::optional<Color32> c = std::nullopt, bool strong = false, float size = w::kBodySize) {
  w::text(ui, s, size, c, strong);
}

// Truncates toward zero: 1999 ms gives 1, and a small negative gap such as -0.5 s gives 0.
std::int64_t whole_seconds(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

void health_row(Ui& ui, const prop::HealthData& h) {
  w::row(ui, [&](Ui& ui) {
    label(ui, status_mark(h.status), std::nullopt, false, 24.0f);
    w::column(ui, [&](Ui& ui) {
      label(ui, fmt::format("Health: {:.1f}%", h.percentage), status_colour(h.status), true, 18.0f);
      label(ui, fmt::format("Status: {}", prop::to_string(h.status)), status_colour(h.status));
    });
  });
}

// Shared by the panels of the process to number their poll keys; atomic, so concurrent
// construction still yields distinct numbers.
std::atomic<std::uint64_t> g_panel_ids{0};

}  // namespace

namespace helpers {

// Switches to whole minutes at 60 and drops the rest: 59 gives "59s ago", 60 gives "1m ago" and
// 150 gives "2m ago".
std::string format_age_seconds(std::int64_t seconds) {
  return seconds >= 60 ? fmt::format("{}m ago", seconds / 60) : fmt::format("{}s ago", seconds);
}

void render_shared_health(Ui& ui, const prop::HealthData& health) {
  health_row(ui, health);
  // The bar takes a fraction while the record holds a percentage, so 87.4 fills 0.874 of the bar
  // and is labelled "87%".
  w::progress_bar(ui, health.percentage / 100.0f, fmt::format("{:.0f}%", health.percentage));
}

void render_shared_same_dave(Ui& ui, const prop::ProprioceptionData& d) {
  label(ui, fmt::format("Confidence: {:.0f}%", d.confidence));
  w::progress_bar(ui, d.confidence / 100.0f, fmt::format("{:.0f}%", d.confidence));
  w::separator(ui);
  label(ui, "VIZU DOZI Assessment:");
  w::space(ui, 2);
  label(ui, "👁️ Sensory:");
  label(ui, fmt::format("  {} active sockets detected", d.sensory.active_sockets));
  w::space(ui, 2);
  label(ui, "💭 Awareness:");
  label(ui, fmt::format("  Knows about {} veltans", d.self_awareness.knows_about));
  if (d.self_awareness.can_coordinate) label(ui, "  Can coordinate veltans");
  w::space(ui, 2);
  label(ui, "💪 Motor:");
  if (d.motor.can_deploy) label(ui, "  Can deploy veltans");
  if (d.motor.can_execute_graphs) label(ui, "  Can execute graphs");
  if (d.motor.can_coordinate_veltans) label(ui, "  Can coordinate veltans");
  w::separator(ui);
  label(ui, "Core Systems:");
  // A missing core system still gets a line, marked "not available" in grey, whereas the motor
  // capabilities above are simply left out when absent.
  const auto core_line = [&](bool on, const char* text) {
    if (on) label(ui, fmt::format("  {}", text), kGreen);
    else label(ui, fmt::format("  {} - not available", text), kNeutral);
  };
  core_line(d.self_awareness.has_security, "Security (Entropy Source)");
  core_line(d.self_awareness.has_discovery, "Discovery (Discovery Service)");
  core_line(d.self_awareness.has_compute, "Compute (Compute Backend)");
  w::space(ui, 4);
  label(ui, fmt::format("Family: {}", d.family_id));
}

void render_channel_row(Ui& ui, const core::ChannelSnapshot& c) {
  // Each row reuses the inner name "throughput", so the channel id scopes it. Ids therefore have
  // to differ among the rows drawn under the same parent.
  w::id_scope(ui, c.id, [&](Ui& ui) {
    w::row(ui, [&](Ui& ui) {
      const Color32 dot = c.active ? kGreen : kDim;
      label(ui, c.active ? "●" : "○", dot);
      label(ui, c.id);
      // A channel without incoming signals shows neither the counters nor the bar, even if
      // signals_out is above zero. Throughput goes to the bar unscaled, unlike the percentages
      // elsewhere in this file.
      if (c.signals_in != 0) {
        label(ui, fmt::format("{}→{}", c.signals_in, c.signals_out), kMuted);
        w::sized_column(ui, "throughput", {50, 16}, [&](Ui& ui) { w::progress_bar(ui, c.throughput, "", dot); });
      }
      if (c.node_count != 0) label(ui, fmt::format("{}n", c.node_count), kMuted);
    });
  });
}

}  // namespace helpers

// The numbered key, "selfaware-proprioception-1" for the first panel, keeps panels on a shared
// runner from taking each other's results.
ProprioceptionPanel::ProprioceptionPanel(Options options)
    : options_(std::move(options)), poll_("selfaware-proprioception-" + std::to_string(++g_panel_ids)) {
  // With no runner supplied, the panel makes its own. One thread is enough, because fetching_
  // admits a single fetch at a time, and the runner gets the panel's clock so that both go by the
  // same time.
  if (!options_.runner) {
    desktop::TaskRunnerOptions ro;
    ro.max_threads = 1;
    ro.clock = options_.clock;
    options_.runner = std::make_shared<desktop::TaskRunner>(ro);
  }
}

ProprioceptionPanel::~ProprioceptionPanel() {
  // A runner of our own goes with the panel; its work sees the cancellation.
  if (options_.runner.use_count() == 1) options_.runner->shutdown();
}

// Meant to be called repeatedly, and returns without waiting for the fetch. A finished result is
// taken first, which clears fetching_, and only then is a new fetch considered; in the reverse
// order the finished one would hold up the next start until another call.
void ProprioceptionPanel::update() {
  const interaction::Instant now = options_.clock();
  if (auto r = poll_.take<prop::ProprioceptionData>(*options_.runner, now)) {
    fetching_ = false;
    if (r->value) {
      data_ = std::move(r->value);
      // Set on success only. After a failure the old time stays, so the interval check below
      // doesn't add a fresh wait and the poll's backoff sets the pace.
      last_fetch_ = now;
      log::debug(kTarget, "Proprioception data received: {}", data_->summary());
    } else {
      const std::string why = r->timed_out ? fmt::format("no answer within {} ms", kFetchTimeout.count()) : r->error;
      // A service that stays away is reported once per streak; retries back off to 60 s.
      if (r->first_failure) log::warn(kTarget, "Failed to fetch proprioception data: {}", why);
      else log::debug(kTarget, "Failed to fetch proprioception data: {}", why);
    }
  }
  if (!options_.fetch || fetching_) return;
  // The elapsed time is cut to whole seconds before the comparison. Before the first success
  // last_fetch_ is empty and this check is skipped, so the first fetch can start at once.
  if (last_fetch_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_fetch_) < kFetchEvery) return;
  // start can refuse, for instance during a backoff wait. Returning before fetching_ is set
  // matters: with no task under way no result would come to clear the flag, and fetching would
  // stop for good.
  if (!poll_.start<prop::ProprioceptionData>(*options_.runner, now, kFetchTimeout, options_.fetch)) return;
  fetching_ = true;
  log::debug(kTarget, "Fetching proprioception data from Nerith API...");
}

void ProprioceptionPanel::record_motor_command(std::string command) {
  // New commands go to the back and the oldest drop off the front beyond kMotorHistory;
  // render_motor_status relies on this order when it reads backwards.
  motor_history_.push_back({std::move(command), options_.clock()});
  while (motor_history_.size() > kMotorHistory) motor_history_.pop_front();
}

void ProprioceptionPanel::render(Ui& ui) {
  // What the coordination service says of itself: the dashboard's card of the same kind is the
  // window's own, so the titles keep the two apart.
  w::fitted_text(ui, "🧠 Nerith API Proprioception", w::kHeadingSize, std::nullopt, desktop::TextStyle::Bold);
  // The kit's text widget has no italic form: the toolkit's own label, journaled alike.
  ui.label("Sensory Afferent · Motor Efferent", w::kBodySize, kMuted, desktop::TextStyle::Oblique);
  // Written by hand because ui.label is called directly instead of through w::text. Text, colour
  // and size repeat the label call above, with 156, 163, 175 being kMuted, so a change to one has
  // to be made in the other.
  if (auto* j = ui.journal())
    j->add(R"({"color":[156,163,175,255],"italic":true,"kind":"label","size":14.0,"text":"Sensory Afferent · Motor Efferent"})");
  w::separator(ui);
  // A record the service never sent (only the window's own channels) holds no health or
  // confidence: its zeros would read as a critical alarm.
  if (!data_ || !last_fetch_) {
    label(ui, "No proprioception data available", kMuted);
    label(ui, "Waiting for Nerith API...");
    if (data_) {
      w::space(ui, 8);
      render_channels(ui, *data_);
    }
  } else {
    render_data(ui, *data_);
  }
  w::space(ui, 8);
  // Drawn with or without a service record, since mode, domain and command history are the panel's
  // own members.
  render_motor_status(ui);
}

void ProprioceptionPanel::render_data(Ui& ui, const prop::ProprioceptionData& d) {
  health_row(ui, d.health);
  w::space(ui, 8);
  label(ui, "Confidence", std::nullopt, true);
  // Both limits belong to the better colour: 80 is green, 79.9 amber, 50 amber and 49.9 red.
  const Color32 fill = d.confidence >= 80.0f ? kGreen : d.confidence >= 50.0f ? kAmber : kRed;
  w::progress_bar(ui, d.confidence / 100.0f, fmt::format("{:.1f}%", d.confidence), fill);

  w::space(ui, 8);
  render_channels(ui, d);
  w::space(ui, 8);
  w::group_box(ui, [&](Ui& ui) {
    label(ui, "System Snapshot", std::nullopt, true, 14.0f);
    w::separator(ui);
    w::row(ui, [&](Ui& ui) {
      label(ui, "👁️ Sensory:", std::nullopt, true);
      label(ui, fmt::format("{} active sockets detected", d.sensory.active_sockets));
    });
    const auto now_utc = options_.utc();
    // Seconds and nanoseconds are subtracted separately, and the cast keeps the second difference
    // signed. From 10 s + 900,000,000 ns to 12 s + 100,000,000 ns it is 2 s - 0.8 s = 1.2 s, shown
    // as "1s ago".
    const auto scan_gap = (now_utc.seconds - d.sensory.last_scan.seconds) +
                          std::chrono::nanoseconds(static_cast<std::int64_t>(now_utc.nanos) - d.sensory.last_scan.nanos);
    const std::int64_t scan_age = whole_seconds(scan_gap);
    label(ui, fmt::format("  Last scan: {}s ago", scan_age), kMuted);
    w::space(ui, 4);
    w::row(ui, [&](Ui& ui) {
      label(ui, "🧠 Awareness:", std::nullopt, true);
      label(ui, fmt::format("Knows about {} veltans", d.self_awareness.knows_about));
    });
    w::row(ui, [&](Ui& ui) {
      label(ui, "  Core Systems:");
      if (d.self_awareness.has_security) label(ui, "✅ Security", kGreen);
      if (d.self_awareness.has_discovery) label(ui, "✅ Discovery", kGreen);
      if (d.self_awareness.has_compute) label(ui, "✅ Compute", kGreen);
    });
    if (d.self_awareness.can_coordinate) label(ui, "  ✅ Can coordinate multiple veltans", kGreen);
    w::space(ui, 4);
    label(ui, "💪 Motor:", std::nullopt, true);
    w::row(ui, [&](Ui& ui) {
      label(ui, "  Capabilities:");
      if (d.motor.can_deploy) label(ui, "✅ Deploy", kGreen);
      if (d.motor.can_execute_graphs) label(ui, "✅ Execute", kGreen);
      if (d.motor.can_coordinate_veltans) label(ui, "✅ Coordinate", kGreen);
    });
    w::space(ui, 4);
    w::row(ui, [&](Ui& ui) {
      label(ui, "⚖️ Evaluative:", std::nullopt, true);
      // The verdict goes by the health percentage, not by health.status, so it can differ in tone
      // from the status line at the top. With health 85 and confidence 60 it reads "System is
      // healthy but low confidence" in amber; green needs both at 80 or more.
      const bool healthy = d.health.percentage >= 80.0f, confident = d.confidence >= 80.0f;
      const char* verdict = healthy && confident ? "System is healthy and confident"
                            : healthy            ? "System is healthy but low confidence"
                            : confident          ? "System is confident but degraded"
                                                 : "System requires attention";
      label(ui, verdict, healthy && confident ? kGreen : kAmber);
    });
  });

  w::space(ui, 8);
  // Staleness and age are worked out from the record with the UTC clock, while the refresh
  // countdown below uses last_fetch_ and the panel's clock. A record fetched a moment ago can
  // therefore still be marked stale.
  const bool stale = d.is_stale(options_.utc);
  const std::int64_t age = whole_seconds(d.age(options_.utc));
  w::row(ui, [&](Ui& ui) {
    const Color32 c = stale ? kRed : kMuted;
    label(ui, "Last updated:", c);
    label(ui, age > 59 ? fmt::format("{}m ago", age / 60) : fmt::format("{}s ago", age), c);
    if (stale) label(ui, "⚠️ Stale data", kRed);
  });
  // Counts down from the last successful fetch. When the interval is over, "Fetching..." appears
  // if a task is under way; during a backoff wait neither line is drawn.
  const std::int64_t s = last_fetch_ ? whole_seconds(options_.clock() - *last_fetch_) : kFetchEvery.count();
  if (s < kFetchEvery.count()) label(ui, fmt::format("Next refresh in {}s", kFetchEvery.count() - s), kMuted);
  else if (fetching_) label(ui, "Fetching...", kBlue);
}

void ProprioceptionPanel::render_channels(Ui& ui, const prop::ProprioceptionData& d) {
  w::group_box(ui, [&](Ui& ui) {
    label(ui, "Channel Health", std::nullopt, true, 14.0f);
    w::separator(ui);
    // The vectors hold pointers into d, which is sound because d outlives this call and is not
    // changed in it. Filtering first lets the headings give the number of rows really drawn; an
    // entry whose direction doesn't fit its list is left out.
    std::vector<const core::ChannelSnapshot*> aff, eff;
    for (const auto& c : d.afferent_channels)
      if (c.direction == core::ChannelDirection::Afferent) aff.push_back(&c);
    for (const auto& c : d.efferent_channels)
      if (c.direction == core::ChannelDirection::Efferent) eff.push_back(&c);
    label(ui, fmt::format("Afferent (sensory): {} channels", aff.size()), kLightBlue);
    for (const auto* c : aff) helpers::render_channel_row(ui, *c);
    w::space(ui, 4);
    label(ui, fmt::format("Efferent (motor): {} channels", eff.size()), kEmerald);
    for (const auto* c : eff) helpers::render_channel_row(ui, *c);
    if (aff.empty() && eff.empty()) label(ui, "No channel data (local mode)", kMuted);
  });
}

void ProprioceptionPanel::render_motor_status(Ui& ui) {
  w::group_box(ui, [&](Ui& ui) {
    label(ui, "Motor Status", std::nullopt, true, 14.0f);
    w::separator(ui);
    w::row(ui, [&](Ui& ui) {
      label(ui, "Mode:", std::nullopt, true);
      label(ui, current_mode_);
    });
    if (session_domain_) {
      w::row(ui, [&](Ui& ui) {
        label(ui, "Domain:", std::nullopt, true);
        label(ui, *session_domain_);
      });
    }
    if (motor_history_.empty()) {
      label(ui, "No motor commands received", kMuted);
      return;
    }
    label(ui, "Recent Commands", std::nullopt, true);
    std::size_t shown = 0;
    // Walks from the back, so the newest command comes first, and stops after 8 even if the
    // history holds more.
    for (auto it = motor_history_.rbegin(); it != motor_history_.rend() && shown < 8; ++it, ++shown) {
      // Scoped by position rather than by text, because the same command may occur several times
      // in the history.
      w::id_scope(ui, std::to_string(shown), [&](Ui& ui) {
        w::row(ui, [&](Ui& ui) {
          label(ui, it->command, kMuted);
          const std::int64_t a = whole_seconds(options_.clock() - it->received_at);
          label(ui, a > 59 ? fmt::format("{}m ago", a / 60) : fmt::format("{}s ago", a), kDim, false, w::kSmallSize);
        });
      });
    }
  });
}

}  // namespace orvane::ui::selfaware

// The dashboards' hot paths, each beside its baseline from the same run.
//
// Process scan: the process viewer's pass over /proc (pid, name, processor time, resident memory
// of every process) beside the same facts read in process with plain system calls (the floor; a
// `ps` beside it would mostly time its own start).
// Side panel: one frame of the compact system dashboard, both status boxes and the trust
// dashboard over 1,000 services beside the kit's empty headless frame (for scale only: a panel
// of a thousand rows cannot cost less than a frame with nothing in it), and beside the same
// texts, bars and shapes issued straight to the toolkit (aim ≤ 1.5×): the panel's own journal of
// one frame, read once into plain values and replayed in the toolkit's windows with its plain calls.
// Timeline: 100,000 events added in random order beside appending them to a vector and one
// stable sort by time; aim ≤ 2×.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "interleaved.hpp"

#include "orvane/core/model/veltan_info.hpp"
#include "orvane/desktop/headless.hpp"
#include "orvane/desktop/palette.hpp"
#include "orvane/desktop/text.hpp"
#include "orvane/interaction/rendering_awareness.hpp"
#include "orvane/ui/dashboards/status_boxes.hpp"
#include "orvane/ui/dashboards/trust_dashboard.hpp"
#include "orvane/selfaware/tracker.hpp"
#include "orvane/ui/tools/proc_stats.hpp"
#include "orvane/ui/tools/system_dashboard.hpp"
#include "orvane/parked/views/timeline.hpp"

namespace {

using namespace orvane;
using BenchClock = std::chrono::steady_clock;

void BM_ProcessViewerScan(benchmark::State& state) {
  orvane::ui::tools::ProcessScanner scanner;
  std::size_t n = 0;
  for (auto _ : state) {
    auto list = scanner.scan();
    n = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_ProcessViewerScan)->Unit(benchmark::kMicrosecond);

// The floor: the same facts read in process with plain system calls, one read of
// /proc/<pid>/stat a process (name, processor time, start, resident pages), no process start.
void BM_ProcStatFloor(benchmark::State& state) {
  std::size_t n = 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (auto _ : state) {
    double uptime = 0;
    if (FILE* f = std::fopen("/proc/uptime", "r")) {
      if (std::fscanf(f, "%lf", &uptime) != 1) uptime = 0;
      std::fclose(f);
    }
    DIR* dir = ::opendir("/proc");
    n = 0;
    double sum = 0;
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      char path[sizeof(e->d_name) + 16];
      std::snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char buf[1024];
      const ssize_t got = ::read(fd, buf, sizeof buf - 1);
      ::close(fd);
      if (got <= 0) continue;
      buf[got] = 0;
      const char* close_paren = std::strrchr(buf, ')');
      if (!close_paren) continue;
      unsigned long utime = 0, stime = 0;
      unsigned long long start = 0;
      long rss = 0;
      // After the name: state, then fields 4 to 24; utime and stime are 14 and 15, start 22, rss 24.
      if (std::sscanf(close_paren + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %*d %*d %*d %*d %*d %*d %llu %*u %ld",
                      &utime, &stime, &start, &rss) != 4) {
        continue;
      }
      const double age = uptime - static_cast<double>(start) / ticks;
      const double pcpu = age > 0 ? 100.0 * static_cast<double>(utime + stime) / ticks / age : 0;
      sum += pcpu + static_cast<double>(rss * page);
      ++n;
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_ProcStatFloor)->Unit(benchmark::kMicrosecond);

// The side panel as the application draws it each frame.
struct SidePanel {
  ui::dashboards::TrustDashboard trust;
  ui::tools::SystemDashboard system;
  core::Guarded<interaction::awareness::RenderingAwareness> awareness;
  ui::selfaware::ProprioceptionSystem tracker = ui::selfaware::initialize_standard_proprioception();
  desktop::ColorPalette palette;

  explicit SidePanel(std::size_t services) {
    std::vector<core::VeltanInfo> veltans;
    for (std::size_t i = 0; i < services; ++i) {
      core::VeltanInfo v("svc-" + std::to_string(i), "Service " + std::to_string(i), "compute", "unix:///svc",
                         {"compute"}, core::VeltanHealthStatus::Healthy, 0);
      v.properties.insert_or_assign("trust_level", core::PropertyValue(static_cast<double>(i % 4)));
      v.properties.insert_or_assign("family_id", core::PropertyValue("fam-" + std::to_string(i % 7)));
      veltans.push_back(std::move(v));
    }
    trust.update_from_veltans(veltans);
  }
  void draw(desktop::Ui& ui) {
    tracker.record_frame();
    ui.side_panel("side", desktop::Side::Left, 380, [&](desktop::Ui& ui) {
      system.render_compact(ui, palette, 1.0f, nullptr);
      ui::dashboards::render_sensory_status(ui, palette, 1.0f, awareness, [] {
        return std::optional<interaction::sensor::SensorStats>(interaction::sensor::SensorStats{});
      });
      ui::dashboards::render_proprioception_status(ui, palette, 1.0f, tracker);
    });
    ui.side_panel("trust", desktop::Side::Right, 380, [&](desktop::Ui& ui) {
      benchmark::DoNotOptimize(trust.render(ui, palette, 1.0f));
      trust.render_compact(ui, palette, 1.0f);
    });
  }
};

// The side panel's texts, bars and shapes as plain toolkit calls, read once from the kit's
// journal of one frame and kept as the values a caller of the toolkit would hold: each panel a
// toolkit window at its rectangle with the thin window of its drag handle after it, each label a
// text item in the default font at its size, each button the toolkit's button, each bar the
// toolkit's bar, each shape a draw-list call. Items the journal shows on one line are a group
// placed side by side at their gaps, and an item below more room than the item spacing gives
// takes that room with a spacer first, as the panel's rows and spaces do.
class ToolkitReplay {
 public:
  explicit ToolkitReplay(const desktop::Journal& journal) {
    const auto colour = [](const nlohmann::json& c) {
      return IM_COL32(c[0].get<int>(), c[1].get<int>(), c[2].get<int>(), c[3].get<int>());
    };
    const auto pt = [](const nlohmann::json& p) { return ImVec2(p[0].get<float>(), p[1].get<float>()); };
    const auto corners = [](const nlohmann::json& r) {
      return std::pair{ImVec2(r[0].get<float>(), r[1].get<float>()), ImVec2(r[2].get<float>(), r[3].get<float>())};
    };
    bool open = false;
    float line_y = -1;  // the top of the line the items before stand on
    std::size_t line_first = 0;  // the first item of that line
    for (const std::string& line : journal.entries()) {
      const nlohmann::json e = nlohmann::json::parse(line);
      const std::string& kind = e["kind"].get_ref<const std::string&>();
      Call c;
      if (kind == "panel") {
        c.kind = Kind::Panel;
        std::tie(c.a, c.b) = corners(e["rect"]);
        c.text = e["id"].get<std::string>();
        c.handle = c.text + "##handle";
        open = true;
      } else if (!open) {
        continue;
      } else if (kind == "label") {
        c.kind = Kind::Label;
        c.text = e["text"].get<std::string>();
        c.size = e["size"].get<float>();
        c.colour = e.contains("drawn") ? colour(e["drawn"]) : e.contains("color") ? colour(e["color"]) : IM_COL32_WHITE;
      } else if (kind == "button") {
        c.kind = Kind::Button;
        c.text = desktop::display_text(e["text"].get<std::string>());
        c.filled = e["small"].get<bool>();
      } else if (kind == "progress") {
        c.kind = Kind::Progress;
        c.size = e["fraction"].get<float>();
        c.text = e["text"].get<std::string>();
      } else if (kind == "separator") {
        c.kind = Kind::Separator;
      } else if (kind == "rect") {
        std::tie(c.a, c.b) = corners(e["rect"]);
        c.rounding = e["rounding"].get<float>();
        c.filled = e.contains("fill");
        c.kind = Kind::Rect;
        c.colour = colour(c.filled ? e["fill"] : e["stroke"]);
        if (!c.filled) c.width = e["width"].get<float>();
      } else if (kind == "circle") {
        c.kind = Kind::Circle;
        c.a = pt(e["center"]);
        c.size = e["radius"].get<float>();
        c.filled = e.contains("fill");
        c.colour = colour(c.filled ? e["fill"] : e["stroke"]);
        if (!c.filled) c.width = e["width"].get<float>();
      } else if (kind == "path" || kind == "segment") {
        c.kind = Kind::Path;
        for (const auto& p : e["points"]) c.points.push_back(pt(p));
        c.colour = colour(e["stroke"]);
        c.filled = e.value("closed", false);
        c.width = e["width"].get<float>();
      } else if (kind == "text") {
        c.kind = Kind::Text;
        c.text = e["text"].get<std::string>();
        c.size = e["size"].get<float>();
        c.a = pt(e["pos"]);
        c.colour = colour(e["color"]);
      } else {
        continue;
      }
      if (c.kind == Kind::Label || c.kind == Kind::Button || c.kind == Kind::Progress || c.kind == Kind::Separator) {
        const auto [min, max] = corners(e["rect"]);
        c.at = min;
        if (min.y == line_y && !calls_.empty()) {
          // After the item before on its line: a row of the two, at their gap.
          calls_[line_first].row_starts = true;
          calls_.back().row_ends = false;
          c.row_ends = true;
          c.gap = min.x - calls_.back().right;
          c.same_line = true;
        } else {
          line_y = min.y;
          line_first = calls_.size();
        }
        c.right = max.x;
      }
      if (c.kind == Kind::Panel) line_y = -1;
      calls_.push_back(std::move(c));
    }
  }
  void draw() const {
    bool open = false;
    ImDrawList* dl = nullptr;
    const Call* panel = nullptr;
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    for (const Call& c : calls_) {
      const char* text = c.text.c_str();
      const char* text_end = text + c.text.size();
      if (c.same_line) {
        ImGui::SameLine(0, c.gap);
      } else if (c.kind != Kind::Panel && c.at.y >= 0) {
        const ImVec2 cursor = ImGui::GetCursorScreenPos();
        if (c.at.y - cursor.y > spacing) ImGui::Dummy(ImVec2(0, c.at.y - cursor.y - spacing));
        if (ImGui::GetCursorScreenPos().x != c.at.x || ImGui::GetCursorScreenPos().y != c.at.y) ImGui::SetCursorScreenPos(c.at);
      }
      if (c.row_starts) ImGui::BeginGroup();
      switch (c.kind) {
        case Kind::Panel:
          if (open) end_panel(*panel);
          panel = &c;
          ImGui::SetNextWindowPos(c.a);
          ImGui::SetNextWindowSize(ImVec2(c.b.x - c.a.x, c.b.y - c.a.y));
          open = true;
          ImGui::Begin(text, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
          dl = ImGui::GetWindowDrawList();
          break;
        case Kind::Label: {
          ImFont* font = ImGui::GetFont();
          const ImVec2 at = ImGui::GetCursorScreenPos();
          const ImVec2 extent = font->CalcTextSizeA(c.size, FLT_MAX, 0, text, text_end);
          dl->AddText(font, c.size, at, c.colour, text, text_end);
          ImGui::Dummy(extent);
          break;
        }
        case Kind::Button:
          if (c.filled) ImGui::SmallButton(text);
          else ImGui::Button(text);
          break;
        case Kind::Progress: ImGui::ProgressBar(c.size, ImVec2(-1, 0), text); break;
        case Kind::Separator: ImGui::Separator(); break;
        case Kind::Rect:
          if (c.filled) dl->AddRectFilled(c.a, c.b, c.colour, c.rounding);
          else dl->AddRect(c.a, c.b, c.colour, c.rounding, 0, c.width);
          break;
        case Kind::Circle:
          if (c.filled) dl->AddCircleFilled(c.a, c.size, c.colour);
          else dl->AddCircle(c.a, c.size, c.colour, 0, c.width);
          break;
        case Kind::Path:
          dl->AddPolyline(c.points.data(), static_cast<int>(c.points.size()), c.colour,
                          c.filled ? ImDrawFlags_Closed : ImDrawFlags_None, c.width);
          break;
        case Kind::Text: dl->AddText(ImGui::GetFont(), c.size, c.a, c.colour, text, text_end); break;
      }
      if (c.row_ends) ImGui::EndGroup();
    }
    if (open) end_panel(*panel);
  }
  std::size_t size() const { return calls_.size(); }

 private:
  enum class Kind { Panel, Label, Button, Progress, Separator, Rect, Circle, Path, Text };
  struct Call {
    Kind kind = Kind::Separator;
    ImVec2 a, b;                 // a panel's or rectangle's corners; a circle's centre, a text's place
    float size = 0;              // text size, circle radius, bar fraction
    float rounding = 0, width = 0;
    bool filled = false;         // a filled shape; for a path, a closed one
    ImU32 colour = 0;
    std::string text;            // a panel's id, a label's or bar's text
    std::vector<ImVec2> points;
    // Layout of an item: where the panel placed it, and on a line with others, its gap after
    // the item before and where its row's group begins and ends.
    ImVec2 at{-1, -1};
    float right = 0, gap = 0;
    bool same_line = false, row_starts = false, row_ends = false;
    std::string handle;  // a panel's drag handle window
  };
  // The panel's window, then the thin window on its inner edge with the button its width is
  // dragged by.
  static void end_panel(const Call& panel) {
    ImGui::End();
    const bool left = panel.a.x == 0;
    const float edge = left ? panel.b.x : panel.a.x;
    const float height = panel.b.y - panel.a.y;
    ImGui::SetNextWindowPos(ImVec2(edge - 3, panel.a.y));
    ImGui::SetNextWindowSize(ImVec2(6, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    if (ImGui::Begin(panel.handle.c_str(), nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBackground)) {
      ImGui::InvisibleButton("##drag", ImVec2(6, std::max(1.0f, height)));
      if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
  }
  std::vector<Call> calls_;
};

void BM_SidePanelFrame(benchmark::State& state) {
  SidePanel side(1000);
  desktop::HeadlessFrames frames({1400, 900});
  desktop::HeadlessFrames empty({1400, 900});
  frames.set_journal(false);
  empty.set_journal(false);
  for (int i = 0; i < 10; ++i) frames.run([&](desktop::Ui& ui) { side.draw(ui); });
  frames.set_journal(true);
  frames.run([&](desktop::Ui& ui) { side.draw(ui); });
  const ToolkitReplay replay(frames.journal());
  frames.set_journal(false);
  desktop::HeadlessFrames toolkit({1400, 900});
  toolkit.set_journal(false);
  toolkit.run([&](desktop::Ui&) { replay.draw(); });
  double side_seconds = 0, empty_seconds = 0, toolkit_seconds = 0;
  for (auto _ : state) {
    // The panels' own time within the frame, beside the frame around nothing.
    frames.run([&](desktop::Ui& ui) {
      const auto t0 = BenchClock::now();
      side.draw(ui);
      side_seconds += std::chrono::duration<double>(BenchClock::now() - t0).count();
    });
    const auto t0 = BenchClock::now();
    empty.run([](desktop::Ui&) {});
    empty_seconds += std::chrono::duration<double>(BenchClock::now() - t0).count();
    toolkit.run([&](desktop::Ui&) {
      const auto t1 = BenchClock::now();
      replay.draw();
      toolkit_seconds += std::chrono::duration<double>(BenchClock::now() - t1).count();
    });
  }
  state.counters["side_vs_empty_frame"] = side_seconds / empty_seconds;
  state.counters["side_vs_toolkit"] = side_seconds / toolkit_seconds;
  state.counters["toolkit_calls"] = static_cast<double>(replay.size());
}
BENCHMARK(BM_SidePanelFrame)->Unit(benchmark::kMicrosecond);

std::vector<ui::views::TimelineEvent> random_events(std::size_t n) {
  std::mt19937 rng(42);
  std::vector<ui::views::TimelineEvent> out(n);
  const auto t0 = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50);
  for (std::size_t i = 0; i < n; ++i) {
    auto& e = out[i];
    e.id = "evt-" + std::to_string(i);
    e.from = "svc-" + std::to_string(i % 13);
    e.to = "svc-" + std::to_string(i % 17);
    e.event_type = "call";
    e.timestamp = t0 + std::chrono::milliseconds(rng() % 1'000'000);
  }
  return out;
}

void BM_TimelineInserts(benchmark::State& state) {
  const auto events = random_events(100'000);
  double ours = 0, floor = 0;
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto a = events, b = events;  // both take their events by move, from copies made untimed
    state.ResumeTiming();
    auto t0 = BenchClock::now();
    {
      ui::views::TimelineView view;
      for (auto& e : a) view.add_event(std::move(e));
      kept = view.events().size();
      ours += std::chrono::duration<double>(BenchClock::now() - t0).count();
    }
    t0 = BenchClock::now();
    {
      std::vector<ui::views::TimelineEvent> list;
      for (auto& e : b) list.push_back(std::move(e));
      std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.timestamp < y.timestamp; });
      benchmark::DoNotOptimize(list.data());
      floor += std::chrono::duration<double>(BenchClock::now() - t0).count();
    }
  }
  state.counters["vs_append_and_stable_sort"] = ours / floor;
  state.counters["kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_TimelineInserts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return orvane_bench::run_interleaved(
      argc, argv, {{"process scan / in-process /proc floor", "BM_ProcessViewerScan", "BM_ProcStatFloor"}},
      {{"side panel / empty headless frame", "BM_SidePanelFrame", "side_vs_empty_frame", 0},
       {"side panel / the same calls straight to the toolkit", "BM_SidePanelFrame", "side_vs_toolkit", 1.5},
       {"timeline inserts / append and stable sort", "BM_TimelineInserts", "vs_append_and_stable_sort", 2.0}});
}

#pragma once
// The frame's steps are handed the parts of the application they read and write, as the panels
// are: only the code that builds and owns the application (app.cpp, init.cpp) reaches `own()`,
// and hands the parts on from there.

#include "app_own.hpp"
#include "orvane/ui/app/orvane_app.hpp"

namespace orvane::ui::app {

/// What a motor command may steer.
struct MotorTargets {
  PanelList& panels;
  GraphView& view;
  SelfAwareness& self;
  Sound& sound;
  SessionsAndCards& sessions;
  Settings& settings;
  NotificationQueue& notifications;
  paint::AwakeningOverlay& awakening;
  const OrvaneApp::Clock& clock;
};

inline MotorTargets motor_targets(PanelList& panels, OrvaneApp::Own& own) {
  return {panels,        own.graph_view,    own.self_awareness, own.sound, own.sessions,
          own.settings,  own.notifications, own.awakening,      own.clock};
}

/// Executes one motor command (`apply_motor_command` on the window thread).
void apply_motor(const MotorTargets& to, MotorCommand command);

/// The frame's step: polls the shared registry (when its lock is free), applies at most a frame's
/// share of commands to the window's perspective, and has the graph show the agent's selection.
void run_ai_step(Peers& peers, SessionsAndCards& sessions, GraphView& view, desktop::Ui& ui);

/// One frame (`run_update`): the application's public face for what it draws and records, and
/// its parts, which it hands to each step.
void run_frame(OrvaneApp& app, OrvaneApp::Own& own, desktop::Ui& ui);

/// The main window's panels and central area (`OrvaneApp::render_all_panels`).
void render_main_window(const PanelList& panels, const Settings& settings, ToolsAndMenus& menus,
                        SessionsAndCards& sessions, GraphView& view, Peers& peers, SteadyTime now, desktop::Ui& ui);

/// Adds the window's own panels to `list`, each handed the parts it uses (`register_window_panels`).
void add_window_panels(PanelList& list, OrvaneApp::Own& own);

}  // namespace orvane::ui::app

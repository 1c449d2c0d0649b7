// The floor the desktop benches compare with: a bare GLFW + Dear ImGui window with the same
// toolkit, GL context and X display as `orvane ui`, one small window of text, drawn only when
// input or an expose asks for it. With --first-frame it prints "first complete frame" once the
// first frame that shows its text is on the screen and ends; with --count-frames it prints a line
// per shown frame. --at X,Y places the window (side by side with another).
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <cstdio>
#include <cstring>


int main(int argc, char** argv) {
  bool first_frame = false, count_frames = false;
  int at_x = -1, at_y = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--first-frame") == 0) first_frame = true;
    else if (std::strcmp(argv[i], "--count-frames") == 0) count_frames = true;
    else if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc) std::sscanf(argv[++i], "%d,%d", &at_x, &at_y);
  }
  unsigned long frames = 0;
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  GLFWwindow* window = glfwCreateWindow(1400, 900, "bare-window", nullptr, nullptr);
  if (!window) return 1;
  if (at_x >= 0) glfwSetWindowPos(window, at_x, at_y);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // leaves no imgui.ini in the directory it runs in
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330");
  while (!glfwWindowShouldClose(window)) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    // Placed and sized, not fitted to its text: a fitted window stays hidden in its first frame.
    ImGui::SetNextWindowPos(ImVec2(20, 20));
    ImGui::SetNextWindowSize(ImVec2(300, 120));
    ImGui::Begin("Bare");
    ImGui::Text("A bare window");
    ImGui::End();
    ImGui::Render();
    int w, h;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    if (first_frame && ImGui::GetDrawData()->TotalVtxCount > 0) {
      glFinish();  // on the screen, not in the renderer's queue
      std::printf("first complete frame %lu\n", frames + 1);
      std::fflush(stdout);
      break;
    }
    ++frames;
    if (count_frames) {
      std::printf("frame %lu\n", frames);
      std::fflush(stdout);
    }
    if (first_frame) glfwPollEvents();  // until a frame shows the text
    else glfwWaitEvents();
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}

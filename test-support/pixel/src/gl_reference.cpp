/*
 * Draws clipped meshes into an offscreen OpenGL framebuffer and hands the pixels back as bytes. A
 * VirtualDisplay, where one is needed, has to exist before a GlReference, because creating the
 * hidden window may rely on DISPLAY. The constructor leaves its context current, and later calls
 * work on whatever context is current, so they belong on that same thread. Textures are uploaded
 * first and looked up by id while rendering. GL_GLEXT_PROTOTYPES stands ahead of the GL headers so
 * that they declare the newer functions used here.
 */
#define GL_GLEXT_PROTOTYPES
#include "orvane/pixel/gl_reference.hpp"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

namespace orvane::pixel {

// An existing non-empty DISPLAY is used as it is, and pid_ then stays -1 so the destructor leaves
// it alone. Otherwise a child process becomes Xvfb and reports its display number through a pipe.
VirtualDisplay::VirtualDisplay() {
  if (const char* d = std::getenv("DISPLAY"); d && *d) {
    ok_ = true;
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    error_ = "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    // The server must not hold the caller's output open, nor outlive it.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    // The death signal survives exec. Linux sends it when the thread that forked ends, so the
    // constructing thread has to live as long as the display is needed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // pipe() sets no close-on-exec flag, so the write end is still open in Xvfb under this same
    // number.
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and closing the pipe gives the parent its end of file.
    _exit(127);
  }
  // While the parent held a write end, a child that died would never produce an end of file and
  // the read loop would hang.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    error_ = "fork failed";
    return;
  }
  // Reading blocks until the server writes its number and a newline: "99\n" leaves "99" here and
  // makes DISPLAY ":99". An end of file with nothing read means the server never came up.
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not start (is it installed?)";
    return;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  ok_ = true;
}

// A positive pid_ means a child was started here, even one that failed to exec; waiting for it
// avoids a zombie. DISPLAY is removed only if this object set it.
VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    if (ok_) unsetenv("DISPLAY");
  }
}

namespace {

// Scales points to pixels, then maps them to -1..1. With scale 2 and a screen 800 wide, x = 100
// becomes pixel 200 and then 2 * 200 / 800 - 1 = -0.5.
const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 colour;
uniform vec2 screen;
uniform float scale;
out vec2 f_uv;
out vec4 f_colour;
void main() {
  f_uv = uv;
  f_colour = colour;
  vec2 p = position * scale;
  gl_Position = vec4(2.0 * p.x / screen.x - 1.0, 2.0 * p.y / screen.y - 1.0, 0.0, 1.0);
}
)";
// Vertex colours carry straight alpha and are multiplied only after interpolation; doing it per
// vertex would change gradients whose alpha varies. Colour (1, 0.5, 0) at alpha 0.5 over a white
// texel gives (0.5, 0.25, 0, 0.5).
const char* kFragmentShader = R"(#version 330 core
in vec2 f_uv;
in vec4 f_colour;
uniform sampler2D tex;
out vec4 out_colour;
void main() { out_colour = vec4(f_colour.rgb * f_colour.a, f_colour.a) * texture(tex, f_uv); }
)";

// The caller owns the returned shader; a failed compile throws with the driver's log, cut to fit
// the buffer.
GLuint compile(GLenum kind, const char* text) {
  GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    throw std::runtime_error(std::string("shader: ") + log);
  }
  return s;
}

GLuint make_texture(std::uint32_t w, std::uint32_t h, const std::uint8_t* rgba) {
  GLuint t;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  // The default minification filter expects mipmaps, and with only level 0 uploaded the texture
  // would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // GL_RGBA8 involves no sRGB decoding, so filtering and blending work directly on the stored
  // values.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba);
  return t;
}

// The renderer's own rule: pixel centres in [min, max) after scaling.
GLint clip_edge(float points, float scale, std::uint32_t limit) {
  // ceil(v - 0.5) is the first pixel whose centre is at or past the edge: 10.5 gives 10, 10.6
  // gives 11.
  double v = static_cast<double>(points) * scale;
  if (std::isnan(v)) return 0;
  // The inner clamp tames infinities and huge values before rounding, the outer one keeps the
  // result within the frame: with limit 100, 1e9 becomes 101 and then 100.
  double e = std::ceil(std::clamp(v, -1.0, static_cast<double>(limit) + 1.0) - 0.5);
  return static_cast<GLint>(std::clamp(e, 0.0, static_cast<double>(limit)));
}

}  // namespace

struct GlReference::State {
  GLFWwindow* window = nullptr;
  GLuint program = 0, vao = 0, vbo = 0, ebo = 0, fbo = 0, colour = 0, white = 0;
  GLint screen = -1, scale = -1;
  std::unordered_map<std::uint64_t, GLuint> textures;
};

GlReference::GlReference(std::uint32_t width, std::uint32_t height)
    : s_(std::make_unique<State>()), width_(width), height_(height) {
  if (!glfwInit()) throw std::runtime_error("glfwInit failed");
  // The window only supplies a context; its 64 x 64 size has no bearing on the image, which goes
  // to the framebuffer object below.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  s_->window = glfwCreateWindow(64, 64, "pixel reference", nullptr, nullptr);
  if (!s_->window) {
    glfwTerminate();
    throw std::runtime_error("no OpenGL 3.3 core context");
  }
  glfwMakeContextCurrent(s_->window);

  GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader), fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
  s_->program = glCreateProgram();
  glAttachShader(s_->program, vs);
  glAttachShader(s_->program, fs);
  glLinkProgram(s_->program);
  // A shader attached to a program is only marked for deletion and goes away with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  s_->screen = glGetUniformLocation(s_->program, "screen");
  s_->scale = glGetUniformLocation(s_->program, "scale");

  glGenVertexArrays(1, &s_->vao);
  glBindVertexArray(s_->vao);
  glGenBuffers(1, &s_->vbo);
  glGenBuffers(1, &s_->ebo);
  // This binding is not part of the vertex array state. render() uploads vertices to
  // GL_ARRAY_BUFFER without binding it again, so nothing may bind another buffer there in between.
  glBindBuffer(GL_ARRAY_BUFFER, s_->vbo);
  // The element buffer binding is recorded in the vertex array, so binding that is enough in
  // render().
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_->ebo);
  const auto stride = static_cast<GLsizei>(sizeof(render::PixelVertex));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(render::PixelVertex, x)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(render::PixelVertex, u)));
  glEnableVertexAttribArray(2);
  // GL_TRUE normalises the bytes, so 255 reaches the shader as 1.0.
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                        reinterpret_cast<void*>(offsetof(render::PixelVertex, rgba)));

  glGenFramebuffers(1, &s_->fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, s_->fbo);
  glGenRenderbuffers(1, &s_->colour);
  glBindRenderbuffer(GL_RENDERBUFFER, s_->colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, s_->colour);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    throw std::runtime_error("framebuffer incomplete");
  }
  const std::uint8_t white[4] = {255, 255, 255, 255};
  s_->white = make_texture(1, 1, white);
}

// Destroying the window destroys its context and the GL objects in it. glfwTerminate also ends
// every other GLFW window in the process, so the lifetimes of two instances must not overlap.
GlReference::~GlReference() {
  if (s_->window) {
    glfwDestroyWindow(s_->window);
    glfwTerminate();
  }
}

// An id already in use has its old texture deleted first. The span must hold width * height * 4
// bytes.
void GlReference::set_texture(std::uint64_t id, std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> rgba) {
  if (auto it = s_->textures.find(id); it != s_->textures.end()) glDeleteTextures(1, &it->second);
  s_->textures[id] = make_texture(width, height, rgba.data());
}

std::string GlReference::renderer_name() const {
  return reinterpret_cast<const char*>(glGetString(GL_RENDERER));
}

std::vector<std::uint8_t> GlReference::render(const std::vector<render::ClippedPrimitive>& primitives) {
  glBindFramebuffer(GL_FRAMEBUFFER, s_->fbo);
  glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
  // glClear obeys the scissor, and an earlier render() leaves it enabled with its last clip.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  // The source is already premultiplied, hence GL_ONE rather than GL_SRC_ALPHA.
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_SCISSOR_TEST);
  glUseProgram(s_->program);
  glUniform2f(s_->screen, static_cast<float>(width_), static_cast<float>(height_));
  glUniform1f(s_->scale, scale_);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(s_->vao);
  for (const auto& primitive : primitives) {
    const auto* mesh = std::get_if<render::PixelMesh>(&primitive.content);
    if (!mesh || mesh->indices.size() < 3) continue;
    // Row 0 of the framebuffer is the top row of the image: the projection does not flip.
    GLint x0 = clip_edge(primitive.clip.min_x, scale_, width_), x1 = clip_edge(primitive.clip.max_x, scale_, width_);
    GLint y0 = clip_edge(primitive.clip.min_y, scale_, height_),
          y1 = clip_edge(primitive.clip.max_y, scale_, height_);
    // An empty clip draws nothing, and a negative size would be a GL error in glScissor.
    if (x0 >= x1 || y0 >= y1) continue;
    glScissor(x0, y0, x1 - x0, y1 - y0);
    // Meshes without a texture, or naming an unknown id, sample white and so show their plain
    // vertex colour.
    GLuint tex = s_->white;
    if (mesh->texture) {
      if (auto it = s_->textures.find(*mesh->texture); it != s_->textures.end()) tex = it->second;
    }
    glBindTexture(GL_TEXTURE_2D, tex);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh->vertices.size() * sizeof(render::PixelVertex)),
                 mesh->vertices.data(), GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh->indices.size() * sizeof(std::uint32_t)),
                 mesh->indices.data(), GL_STREAM_DRAW);
    // Leftover indices are dropped: 8 indices draw 6. The null pointer is offset 0 in the bound
    // element buffer.
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mesh->indices.size() / 3 * 3), GL_UNSIGNED_INT, nullptr);
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * height_ * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // glReadPixels returns only once the drawing is done, and starts at row 0, here the top of the
  // image.
  glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA, GL_UNSIGNED_BYTE,
               out.data());
  return out;
}

}  // namespace orvane::pixel

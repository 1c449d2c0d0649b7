#pragma once
// A small rigid-body world: advanced locally by the game clock, or handed to a physics compute
// service as request parameters and updated from its answer.

#include <array>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvane::core::serial {
class Source;
}  // namespace orvane::core::serial

namespace orvane::render {

using Vec3d = std::array<double, 3>;

namespace shape {
struct Sphere {
  double radius = 0.0;
  bool operator==(const Sphere&) const = default;
};
struct Box {
  Vec3d half_extents{};
  bool operator==(const Box&) const = default;
};
struct None {
  bool operator==(const None&) const = default;
};
}  // namespace shape

struct CollisionShape {
  using Sphere = shape::Sphere;
  using Box = shape::Box;
  using None = shape::None;
  std::variant<Sphere, Box, None> value;
  bool operator==(const CollisionShape&) const = default;
};

struct PhysicsBody {
  std::string id;
  Vec3d position{};
  Vec3d velocity{};
  double mass = 0.0;
  CollisionShape collision_shape;
  bool operator==(const PhysicsBody&) const = default;
};

struct PhysicsWorld {
  std::vector<PhysicsBody> bodies;
  Vec3d gravity{0.0, -9.81, 0.0};
  double time_step = 1.0 / 60.0;

  void add_body(PhysicsBody body) { bodies.push_back(std::move(body)); }
  /// One explicit Euler step of `time_step`: positions from the old velocities, then gravity.
  void step();
  /// The request parameters {bodies, gravity, time_step}, keys sorted.
  nlohmann::json to_ipc_request() const;
  /// Copies the positions of the answer's bodies into the first body of each id; anything
  /// malformed is passed over.
  void apply_ipc_response(const nlohmann::json& response);
};

void read_value(core::serial::Source& s, CollisionShape& v);
void read_value(core::serial::Source& s, PhysicsBody& v);
void read_value(core::serial::Source& s, PhysicsWorld& v);

}  // namespace orvane::render

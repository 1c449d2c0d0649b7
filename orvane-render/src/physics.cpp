/*
 * Moves physics data in and out of two formats and advances bodies in time. The Record
 * specializations drive reading from a serial Source, while to_ipc_request builds JSON by hand for
 * a solver reached over IPC. Its answer comes back through apply_ipc_response, which updates
 * positions alone. The step method is the in-process alternative and changes both position and
 * velocity.
 */
#include "orvane/render/physics.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "codec.hpp"

namespace orvane::core::serial {
namespace rd = orvane::render::detail;
using orvane::render::PhysicsBody;
using orvane::render::PhysicsWorld;
using orvane::render::shape::Box;
using orvane::render::shape::Sphere;
template <> struct Record<Sphere> {
  static constexpr std::string_view name = "variant CollisionShape::Sphere";
  static constexpr auto fields = std::make_tuple(field("radius", &Sphere::radius));
};
template <> struct Record<Box> {
  static constexpr std::string_view name = "variant CollisionShape::Box";
  static constexpr auto fields = std::make_tuple(
      field("half_extents", &Box::half_extents).with_codec(&rd::read_array<double, 3>, &rd::write_array<double, 3>));
};
template <> struct Record<PhysicsBody> {
  static constexpr std::string_view name = "PhysicsBody";
  static constexpr auto fields = std::make_tuple(
      field("id", &PhysicsBody::id),
      field("position", &PhysicsBody::position).with_codec(&rd::read_array<double, 3>, &rd::write_array<double, 3>),
      field("velocity", &PhysicsBody::velocity).with_codec(&rd::read_array<double, 3>, &rd::write_array<double, 3>),
      field("mass", &PhysicsBody::mass), field("collision_shape", &PhysicsBody::collision_shape));
};
template <> struct Record<PhysicsWorld> {
  static constexpr std::string_view name = "PhysicsWorld";
  static constexpr auto fields = std::make_tuple(
      field("bodies", &PhysicsWorld::bodies),
      field("gravity", &PhysicsWorld::gravity).with_codec(&rd::read_array<double, 3>, &rd::write_array<double, 3>),
      field("time_step", &PhysicsWorld::time_step));
};
}  // namespace orvane::core::serial

namespace orvane::render {

namespace serial = core::serial;

namespace {
// JSON has no NaN or infinity, so a non-finite value is sent as null.
nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }
nlohmann::json vec(const Vec3d& v) { return nlohmann::json::array({number(v[0]), number(v[1]), number(v[2])}); }
// Wraps the shape in an object keyed by its tag, such as {"Sphere": {"radius": 0.5}}, while a body
// without a shape gives the bare string "None". The tags match those read_value accepts below.
nlohmann::json shape_json(const CollisionShape& s) {
  if (const auto* sp = std::get_if<shape::Sphere>(&s.value)) return {{"Sphere", {{"radius", number(sp->radius)}}}};
  if (const auto* b = std::get_if<shape::Box>(&s.value)) return {{"Box", {{"half_extents", vec(b->half_extents)}}}};
  return "None";
}
}  // namespace

void PhysicsWorld::step() {
  const double h = time_step;
  for (PhysicsBody& b : bodies)
    for (std::size_t k = 0; k < 3; ++k) {
      // Position moves with the velocity from before this step, so the order of these two lines
      // matters. From rest with gravity -10 and h 0.1, the first step leaves the position alone
      // and sets velocity to -1; the second moves it by -0.1.
      b.position[k] += b.velocity[k] * h;
      b.velocity[k] += gravity[k] * h;
    }
}

nlohmann::json PhysicsWorld::to_ipc_request() const {
  nlohmann::json list = nlohmann::json::array();
  for (const PhysicsBody& b : bodies) {
    list.push_back({{"collision_shape", shape_json(b.collision_shape)},
                    {"id", b.id},
                    {"mass", number(b.mass)},
                    {"position", vec(b.position)},
                    {"velocity", vec(b.velocity)}});
  }
  return {{"bodies", std::move(list)}, {"gravity", vec(gravity)}, {"time_step", number(time_step)}};
}

// Malformed entries are skipped one by one and the rest still apply. Bodies the response leaves
// out keep their position, and if an id comes twice the later entry wins.
void PhysicsWorld::apply_ipc_response(const nlohmann::json& response) {
  if (!response.is_object()) return;
  const auto it = response.find("bodies");
  if (it == response.end() || !it->is_array()) return;
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    const auto id = e.find("id");
    const auto pos = e.find("position");
    if (id == e.end() || !id->is_string() || pos == e.end() || !pos->is_array() || pos->size() < 3) continue;
    Vec3d p{};
    // A component that is not a number, including the null that number() writes, becomes 0.
    for (std::size_t k = 0; k < 3; ++k) p[k] = (*pos)[k].is_number() ? (*pos)[k].get<double>() : 0.0;
    for (PhysicsBody& b : bodies) {
      // get_ref throws on a non-string, which the is_string check above rules out. The first body
      // with this id takes the position.
      if (b.id == id->get_ref<const std::string&>()) {
        b.position = p;
        break;
      }
    }
  }
}

void read_value(serial::Source& s, CollisionShape& v) {
  bool payload = false;
  // The index follows the order of this list, so the branches below must change with it.
  const std::size_t index = detail::read_tag(s, "enum CollisionShape", {"Sphere", "Box", "None"}, payload);
  if (index == 2) {
    // "None" may arrive bare or with a unit payload, which has to be consumed before the tag is
    // closed.
    if (payload) {
      s.unit("unit variant");
      detail::end_tag(s);
    }
    v.value = shape::None{};
    return;
  }
  if (!payload) s.fail_invalid_type("unit variant", "struct variant");
  if (index == 0) {
    shape::Sphere sp;
    serial::read_record(s, sp);
    v.value = sp;
  } else {
    shape::Box b;
    serial::read_record(s, b);
    v.value = b;
  }
  detail::end_tag(s);
}
void read_value(serial::Source& s, PhysicsBody& v) { serial::read_record(s, v); }
void read_value(serial::Source& s, PhysicsWorld& v) { serial::read_record(s, v); }

}  // namespace orvane::render

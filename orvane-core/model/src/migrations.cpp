/*
 * Finds and runs the one registered migration that leads from one schema version to another; steps
 * are not chained. SchemaMigrationImpl forwards each call through std::visit to whichever
 * migration it holds.
 */
#include "orvane/core/model/migrations.hpp"

namespace orvane::core {

void V1ToV2Migration::migrate(DynamicData& data) const { data.set("migrated", DynamicValue(true)); }

SchemaVersion SchemaMigrationImpl::from_version() const {
  return std::visit([](const auto& m) { return m.from_version(); }, migration_);
}
SchemaVersion SchemaMigrationImpl::to_version() const {
  return std::visit([](const auto& m) { return m.to_version(); }, migration_);
}
void SchemaMigrationImpl::migrate(DynamicData& data) const {
  std::visit([&](const auto& m) { m.migrate(data); }, migration_);
}

void MigrationRegistry::register_migration(SchemaMigrationImpl migration) { migrations_.push_back(std::move(migration)); }

void MigrationRegistry::migrate(DynamicData& data, const SchemaVersion& from, const SchemaVersion& to) const {
  if (from == to) return;
  for (const auto& m : migrations_) {
    // Both ends must match exactly, and of two migrations with the same pair the one registered
    // first runs.
    if (m.from_version() == from && m.to_version() == to) return m.migrate(data);
  }
  throw OrvaneError::migration_not_found(from.to_string(), to.to_string());
}

}  // namespace orvane::core

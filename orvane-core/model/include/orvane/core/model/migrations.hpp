#pragma once
// Schema migrations of `DynamicData`: each migration goes from one exact version to another;
// the registry applies the first one that matches a request and never chains them.

#include <variant>
#include <vector>

#include "orvane/core/model/dynamic_schema.hpp"

namespace orvane::core {

class SchemaMigration {
 public:
  virtual ~SchemaMigration() = default;
  virtual SchemaVersion from_version() const = 0;
  virtual SchemaVersion to_version() const = 0;
  /// Throws `OrvaneError` on failure.
  virtual void migrate(DynamicData& data) const = 0;
};

/// 1.0.0 to 2.0.0: sets "migrated" to true; changes nothing else, the version included.
class V1ToV2Migration final : public SchemaMigration {
 public:
  SchemaVersion from_version() const override { return {1, 0, 0}; }
  SchemaVersion to_version() const override { return {2, 0, 0}; }
  void migrate(DynamicData& data) const override;
};

/// The stored form of a migration: one alternative per migration kind.
class SchemaMigrationImpl {
 public:
  using Variant = std::variant<V1ToV2Migration>;
  SchemaMigrationImpl(V1ToV2Migration m) : migration_(m) {}

  SchemaVersion from_version() const;
  SchemaVersion to_version() const;
  void migrate(DynamicData& data) const;
  const Variant& variant() const noexcept { return migration_; }

 private:
  Variant migration_;
};

class MigrationRegistry {
 public:
  void register_migration(SchemaMigrationImpl migration);
  /// Equal versions succeed untouched; otherwise the first registered migration from `from` to
  /// `to` runs. Throws `OrvaneError` (MigrationNotFound) when none matches.
  void migrate(DynamicData& data, const SchemaVersion& from, const SchemaVersion& to) const;
  const std::vector<SchemaMigrationImpl>& migrations() const noexcept { return migrations_; }

 private:
  std::vector<SchemaMigrationImpl> migrations_;
};

}  // namespace orvane::core

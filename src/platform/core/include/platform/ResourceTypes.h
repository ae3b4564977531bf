#pragma once

#include <QString>

#include <cstdint>
#include <variant>

namespace platform {

// Resource types stored in the archive appended to the launcher.
enum class ResourceType : std::uint16_t {
    StringTable = 6,
    RawData = 10,
    Picture = 100,
};

// A resource is found by an integer id or by a name (names compare ASCII case-insensitively).
class ResourceKey {
public:
    ResourceKey(std::int32_t id) : value_(id) {} // NOLINT: implicit on purpose
    ResourceKey(const QString& name) : value_(name) {}
    ResourceKey(const char* name) : value_(QString::fromUtf8(name)) {}

    bool isId() const { return std::holds_alternative<std::int32_t>(value_); }
    std::int32_t id() const { return std::get<std::int32_t>(value_); }
    const QString& name() const { return std::get<QString>(value_); }
    bool Matches(const ResourceKey& other) const;
    QString ToString() const;

private:
    std::variant<std::int32_t, QString> value_;
};

// The settings record written by Setforge.
inline constexpr std::int32_t kSettingsResourceId = 64832;
// The scrambled image pack.
inline constexpr std::int32_t kImagePackResourceId = 1;
// The operator's minisign public key ("Ed", key id, key: 42 bytes), written by Setforge.
inline constexpr std::int32_t kPublicKeyResourceId = 64833;
// The program that starts Windows game programs (UTF-8; empty: none), written by Setforge.
inline constexpr std::int32_t kRunnerResourceId = 64834;
// Further public keys the launcher accepts (42 bytes each, one after the other), written by
// Setforge while keys are rotated. Launchers that predate it read only the first key.
inline constexpr std::int32_t kMorePublicKeysResourceId = 64835;
// How the update server serves small files ("static-host": no download.php), written by
// Setforge; absent: batches through download.php.
inline constexpr std::int32_t kServingResourceId = 64836;

} // namespace platform

/*
 * Implements SecretServiceStore over libsecret: each credential is one password entry, found by
 * the attributes application and credential under a fixed schema. Each public call takes mu_,
 * calls Connect while the service has not been written off, and routes any failure through
 * FallBack. FallBack marks the service unavailable for the rest of this object's life and logs
 * once. From then on Set and Delete record into memory_, and Get answers from memory_ before
 * anything else.
 */
#include "core/settings/credentials.h"

#include <libsecret/secret.h>

#include "core/log/log.h"

namespace omnel::settings {

using util::Error;
using util::ErrorKind;

namespace {

const SecretSchema* Schema() {
  // Static so that the returned pointer stays valid for every call. The entry with a null name
  // ends the attribute list.
  static const SecretSchema schema = {
      "net.omnel.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"credential", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

Error Unavailable(std::string_view what, GError* err) {
  // Takes ownership of err and frees it; a null err reads as "unknown error".
  std::string text = std::string(what) + ": " + (err ? err->message : "unknown error");
  if (err) g_error_free(err);
  return Error(text, ErrorKind::Unavailable);
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string application) : application_(std::move(application)) {}

SecretServiceStore::~SecretServiceStore() = default;

Error SecretServiceStore::Connect() {
  // Once connected, later calls skip the bus and service checks.
  if (connected_) return {};
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) return Unavailable("no session bus", err);
  // The shared bus connection would otherwise end the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Only the reference taken here is dropped: Connect merely checks that both the bus and the
  // service can be reached.
  g_object_unref(bus);
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (!service) return Unavailable("no secret service", err);
  g_object_unref(service);
  connected_ = true;
  return {};
}

void SecretServiceStore::FallBack(const Error& cause) {
  // Warns on the first fallback only; later failures just keep the flag set.
  if (!unavailable_) {
    log::Warn("secret service unavailable: credentials are kept in memory for this session", {{"error", cause}});
  }
  unavailable_ = true;
}

bool SecretServiceStore::Available() {
  std::lock_guard lk(mu_);
  if (unavailable_) return false;
  if (Error e = Connect()) {
    FallBack(e);
    return false;
  }
  return true;
}

util::Result<std::string> SecretServiceStore::Get(const std::string& name) {
  std::lock_guard lk(mu_);
  // A change recorded this session while the service was unreachable wins over the service. A
  // recorded removal reads as NotFound.
  if (auto it = memory_.find(name); it != memory_.end()) {
    if (it->second) return *it->second;
    return Error("no such entry: " + name, ErrorKind::NotFound);
  }
  if (!unavailable_) {
    Error e = Connect();
    if (!e) {
      GError* err = nullptr;
      gchar* value = secret_password_lookup_sync(Schema(), nullptr, &err, "application", application_.c_str(),
                                                 "credential", name.c_str(), nullptr);
      if (value) {
        std::string out(value);
        secret_password_free(value);
        return out;
      }
      // Nothing comes back without an error also when the entry sits in a keyring that could not
      // be unlocked: only an entry that does not exist at all is missing.
      if (!err) {
        GList* found = secret_password_search_sync(Schema(), SECRET_SEARCH_ALL, nullptr, &err, "application",
                                                   application_.c_str(), "credential", name.c_str(), nullptr);
        const bool exists = found != nullptr;
        g_list_free_full(found, g_object_unref);
        // No error and no match means the entry is missing. A match whose value could not be read
        // is reported as a locked keyring, that is, as Unavailable.
        if (!err && !exists) return Error("no such entry: " + name, ErrorKind::NotFound);
        if (!err) err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the keyring is locked");
      }
      e = Unavailable("could not read credential " + name, err);
    }
    // Any failure writes the service off for the rest of this object's life, including for later
    // calls.
    FallBack(e);
  }
  return Error("credential store unavailable: cannot read " + name, ErrorKind::Unavailable);
}

Error SecretServiceStore::Set(const std::string& name, const std::string& secret) {
  std::lock_guard lk(mu_);
  if (!unavailable_) {
    Error e = Connect();
    if (!e) {
      GError* err = nullptr;
      const std::string label = application_ + " " + name;
      const gboolean ok =
          secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                     &err, "application", application_.c_str(), "credential", name.c_str(), nullptr);
      // On success memory_ is left as it is.
      if (ok) return {};
      e = Unavailable("could not store credential " + name, err);
    }
    FallBack(e);
  }
  // The caller sees success even when the value is kept only in memory for this session.
  memory_[name] = secret;
  return {};
}

Error SecretServiceStore::Delete(const std::string& name) {
  std::lock_guard lk(mu_);
  if (!unavailable_) {
    Error e = Connect();
    if (!e) {
      GError* err = nullptr;
      secret_password_clear_sync(Schema(), nullptr, &err, "application", application_.c_str(), "credential",
                                 name.c_str(), nullptr);
      if (!err) {
        // Any in-memory record for the name is dropped along with the entry.
        memory_.erase(name);
        return {};
      }
      e = Unavailable("could not remove credential " + name, err);
    }
    FallBack(e);
  }
  // Recording the removal makes Get report NotFound for this name rather than Unavailable.
  memory_[name] = std::nullopt;  // gone for this session
  return {};
}

}  // namespace omnel::settings

/*
 * Maps library kind numbers to record types and names, and moves records in and out of the
 * protobuf Any that carries a change event's full document. NewItem is the single switch from kind
 * to record; ToString, MessageName and TypeOf derive from it or from kNames, and the pack and
 * unpack functions pair the record's table with the message walkers.
 */
#include "schema/library/library.h"

#include <fmt/format.h>

#include "proto/api.pb.h"
#include "schema/message.h"

namespace omnel::libraryv1 {

// Keeps the first and last kind numbers equal to the generated library.v1 enum, so a renumbering
// there stops the build.
static_assert(static_cast<int>(DocumentType::Artist) == pb::artist);
static_assert(static_cast<int>(DocumentType::PlaylistItem) == pb::playlistItem);

namespace {
// Indexed by kind number, so the order must stay that of DocumentType.
constexpr std::string_view kNames[] = {"unknown", "artist", "album", "track", "playlist", "playlistItem"};
constexpr std::string_view kPrefix = "type.googleapis.com/";

// The record messages are found by name; referring to the generated schema links it in.
util::Result<std::unique_ptr<schema::ProtoMessage>> NewRecordMessage(const std::string& name) {
  (void)::api::v1::Artist::descriptor();
  // Looked up in the generated pool by full name; the descriptor call before it ensures the api.v1
  // messages are linked in and registered.
  return schema::NewMessage(name);
}
}  // namespace

std::string ToString(DocumentType t) {
  const auto n = static_cast<int32_t>(t);
  // Numbers outside the table print as digits: kind 7 gives "7", kind -1 gives "-1".
  if (n >= 0 && n < static_cast<int32_t>(std::size(kNames))) return std::string(kNames[n]);
  return std::to_string(n);
}

std::unique_ptr<apiv1::LibraryItem> NewItem(DocumentType t) {
  switch (t) {
    case DocumentType::Artist: return std::make_unique<apiv1::Artist>();
    case DocumentType::Album: return std::make_unique<apiv1::Album>();
    case DocumentType::Track: return std::make_unique<apiv1::Track>();
    case DocumentType::Playlist: return std::make_unique<apiv1::Playlist>();
    case DocumentType::PlaylistItem: return std::make_unique<apiv1::PlaylistItem>();
    default: return nullptr;
  }
}

std::string MessageName(DocumentType t) {
  auto item = NewItem(t);
  // Builds a throwaway record only to read its type name; Track gives "api.v1.Track".
  return item ? "api.v1." + std::string(item->Table().type_name) : std::string();
}

DocumentType TypeOf(const apiv1::LibraryItem& item) {
  const std::string_view name = item.Table().type_name;
  // Starts at 1 to skip Unknown, which has no record; each step builds a record just to compare
  // type names.
  for (int i = 1; i < static_cast<int>(std::size(kNames)); ++i) {
    const auto t = static_cast<DocumentType>(i);
    if (NewItem(t)->Table().type_name == name) return t;
  }
  return DocumentType::Unknown;
}

util::Result<std::unique_ptr<apiv1::LibraryItem>> UnpackFullDocument(DocumentType t, const google::protobuf::Any* doc) {
  auto item = NewItem(t);
  if (!item) return util::Error(fmt::format("document type {} names no record", ToString(t)), util::ErrorKind::Invalid);
  if (!doc) return util::Error("change event has no full document", util::ErrorKind::Invalid);
  const std::string want = MessageName(t);
  const std::string& url = doc->type_url();
  // For want "api.v1.Track", "type.googleapis.com/api.v1.Track" passes, while "my.api.v1.Track"
  // fails because the character before the name is '.'.
  const bool named = url == want || (url.size() > want.size() && url.ends_with(want) &&
                                     url[url.size() - want.size() - 1] == '/');
  if (!named) {
    return util::Error(fmt::format("full document of type \"{}\" is not a {}", url, want), util::ErrorKind::Invalid);
  }
  auto msg = NewRecordMessage(want);
  if (!msg.ok()) return msg.error();
  if (!(*msg)->ParseFromString(doc->value())) {
    return util::Error(fmt::format("could not decode the full document as {}", want), util::ErrorKind::Invalid);
  }
  // On a conversion error the error is returned and the new record is dropped.
  OMNEL_TRY(schema::FromMessage(item->Table(), item->Self(), **msg));
  return item;
}

util::Error PackFullDocument(const apiv1::LibraryItem& item, google::protobuf::Any& out) {
  const std::string name = "api.v1." + std::string(item.Table().type_name);
  auto msg = NewRecordMessage(name);
  if (!msg.ok()) return msg.error();
  OMNEL_TRY(schema::ToMessage(item.Table(), item.Self(), **msg));
  // Set only after the fields convert, so a conversion error leaves out untouched.
  out.set_type_url(std::string(kPrefix) + name);
  if (!(*msg)->SerializeToString(out.mutable_value())) return util::Error("could not encode " + name);
  return {};
}

}  // namespace omnel::libraryv1

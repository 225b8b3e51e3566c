#pragma once
// Kinds of library item and the documents carried by the cloud's change events.
#include <cstdint>
#include <memory>
#include <string>

#include <google/protobuf/any.pb.h>

#include "core/util/error.h"
#include "proto/library.pb.h"
#include "schema/api/records.h"

namespace omnel::libraryv1 {

// Generated messages of package library.v1.
namespace pb = ::library::v1;

// The kind numbers of the journal, the "updateLibraryItem" push and the change events.
enum class DocumentType : int32_t {
  Unknown = 0,
  Artist = 1,
  Album = 2,
  Track = 3,
  Playlist = 4,
  PlaylistItem = 5,
};

// The kind's name ("artist", "playlistItem"); the decimal number for a number without a name.
std::string ToString(DocumentType t);
// The full message name of a kind's record ("api.v1.Artist"); empty for a number without a record.
std::string MessageName(DocumentType t);
// The kind of a record; Unknown for anything else.
DocumentType TypeOf(const apiv1::LibraryItem& item);
// A new empty record of a kind; null for a number without a record.
std::unique_ptr<apiv1::LibraryItem> NewItem(DocumentType t);

// The record packed in an event's full document. The type URL is the record's full message name,
// alone or after a "/"; a missing document, another type or undecodable bytes fail.
util::Result<std::unique_ptr<apiv1::LibraryItem>> UnpackFullDocument(DocumentType t,
                                                                     const google::protobuf::Any* doc);
// Packs a record with the type URL "type.googleapis.com/api.v1.<Name>".
util::Error PackFullDocument(const apiv1::LibraryItem& item, google::protobuf::Any& out);

}  // namespace omnel::libraryv1

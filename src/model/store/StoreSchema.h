#pragma once

#include "model/ClipboardItem.h"
#include "model/store/Sqlite.h"

#include <QAnyStringView>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <span>

namespace lumra::store {

enum class AttributeType { uuid, string, binary, date, boolean, int32, int64 };

struct Attribute {
    const char* name;
    AttributeType type;
    sql::Value defaultValue; // what a new row holds before anything is set
};

enum class EntityKind { item, category };

struct Entity {
    EntityKind kind;
    const char* name;
    std::span<const Attribute> attributes;

    // -1 when the entity has no such attribute.
    int indexOf(QStringView attribute) const;
    const Attribute& attribute(int index) const { return attributes[size_t(index)]; }
    int count() const { return int(attributes.size()); }
};

const Entity& itemEntity();     // CDClipboardItem, 25 attributes
const Entity& categoryEntity(); // CDClipboardCategory, 5 attributes
const Entity& entity(EntityKind kind);

// Attribute positions, in the order of the model.
namespace ItemAttr {
enum : int {
    id, contentType, textContent, rtfData, imageData, imageFileName, fileURLStringsJSON, fileURLIsDirectoryJSON,
    fileBookmarksJSON, dateAdded, isPinned, isPinnedToTop, tagsJSON, comment, categoryId, shortcutKeyCode,
    shortcutModifiers, isSensitive, sourceAppBundleId, sourceAppName, ocrText, lastPastedDate, firstCopiedDate,
    isTrashed, trashedDate, count
};
}
namespace CategoryAttr {
enum : int { id, name, iconName, isHiddenFromFooter, sortOrder, count };
}

// Image bytes live in their own table so that listing the history never reads them.
inline constexpr const char* imageTable = "CDClipboardItemImage";
// What capture has read but not yet stored (see CaptureJournal).
inline constexpr const char* captureJournalTable = "LumraCaptureJournal";
// The deletes and moves to the bin the user made, written in the transaction that makes them, until
// the sync has published them (entity, id as text, act: userDeleted or userBinned). What a rule or
// limit removes is not in it and stays on this computer.
inline constexpr const char* userActTable = "LumraUserAct";
enum class UserAct : int { deleted = 1, binned = 2 };
// Not an attribute: kept by the store layer for duplicate lookup of captured content.
inline constexpr const char* contentKeyColumn = "contentKey";
// Not an attribute, never leaves the file: when this history received a row whose dateAdded is older,
// by an import or by sync (NULL: dateAdded). The age rules measure a row from the later of the two.
inline constexpr const char* receivedDateColumn = "receivedDate";
// Not an attribute: zero bytes that keep an item's record the same size when a paste or a copy again
// stamps it (see stampedAttributes). The record holds the text before them, and SQLite writes a record
// that changes size anew, every page of a long text with it; one of the same size is overwritten in the
// pages that differ. A row this build inserts holds stampRoomBytes between its three dates and this
// column, and a stamp keeps the room within maxStampRoomBytes.
inline constexpr const char* stampRoomColumn = "stampRoom";
inline constexpr int stampRoomBytes = 32;
inline constexpr int maxStampRoomBytes = 57; // a blob past 57 bytes takes a longer header
// What a stamp sets: the dates of a paste or a copy, and the app it was copied from.
inline constexpr int stampedAttributes[] = {ItemAttr::lastPastedDate, ItemAttr::dateAdded, ItemAttr::firstCopiedDate,
                                            ItemAttr::sourceAppBundleId, ItemAttr::sourceAppName};
// 2: the indexes of the columns most rows leave unset (trash date, shortcut) hold only the rows that set them.
// 3: ids kept as their 16 bytes and the content key as a 64-bit digest, about a fifth of the file.
// 4: the content key in 32 bits, a text row's contentType left unset, no index that no query uses, and
// 16 KB pages whose free ones can be handed back to the file system.
// 5: the capture journal, copies read from their owner whose item is not made yet.
// A nullable column that earlier builds of this schema neither read nor miss (receivedDate) is added
// where it is missing without a new version: a version raised for it would make those builds refuse
// the whole history.
inline constexpr int schemaVersion = 5;
// Written for receivedDate alone by one build: the same as 5, and written back as 5. A later schema skips it.
inline constexpr int receivedDateSchemaVersion = 6;

// Creates the tables and indexes in an empty database, or checks an existing one.
// Fails for a database of a newer schema, and then sets `newer`, or for one that is not a Lumra store,
// and then sets `notLumraStore` (other failures, a busy file say, leave both alone).
Status prepareSchema(sql::Database& db, bool* notLumraStore = nullptr, bool* newer = nullptr);

// The random id written once into the store as it is made or first opened by a build that keeps one;
// empty when the file holds none (an earlier build's store that could not be written).
QString storeIdentity(sql::Database& db);

// How many sync passes that changed something this store has seen, as its sync state counts them
// too (0 for a store that kept none): a copy put back over the store has fewer than the state.
qint64 storeGeneration(sql::Database& db);
Status setStoreGeneration(sql::Database& db, qint64 generation);

// After a removal: gives the store's free pages back to the file system once they make up a quarter
// of it and at least a megabyte. A store that cannot (made before incremental auto-vacuum, or busy)
// keeps them for its next rows.
void releaseFreePages(sql::Database& db);

// The duplicate-lookup key: a digest of the text, the image name, or the sorted URL list.
// Null when the row's content gives none.
QString contentKey(const QString& contentType, const std::optional<QString>& text,
                   const std::optional<QString>& imageFileName, const std::optional<QString>& fileURLStringsJSON);
QString contentKeyForText(const QString& text);
QString contentKeyForTextUtf8(const QByteArray& utf8); // the same, of the text's UTF-8
QString contentKeyForImage(const QString& imageFileName);
QString contentKeyForFiles(QStringList urls);

// The bytes a number or NULL takes in a record's body in a REAL column: a whole number is kept as the
// shortest integer that holds it, 0 and 1 in none.
int recordBytes(const sql::Value& value);
// The bytes a value takes in a record, its header's type with it: a date as above, a text as UTF-8.
int recordCellBytes(const sql::Value& value);

// What the file holds for a value of the model in `column`: a UUID (upper-case text in the model) as its
// 16 bytes, a content key as a 32-bit digest of it (a match is always checked against the content), the
// contentType "text" as NULL. Every other value, and a text that is no UUID, is kept as it is.
sql::Value storedValue(QAnyStringView column, sql::Value value);
// The model's value of what `column` holds: 16 stored bytes of an id as upper-case text, a NULL
// contentType as "text".
sql::Value modelValue(QAnyStringView column, sql::Value stored);
// Whether storedValue() may change a value of `column`.
bool isStoredDifferently(QAnyStringView column);

// How attribute values are given: UUIDs as upper-case text, dates as seconds since
// 1 January 2001 UTC, Booleans as 0/1.
sql::Value toValue(const QUuid& id);
sql::Value toValue(const QDateTime& date);
sql::Value toValue(bool flag);
sql::Value toValue(const QString& text);
sql::Value toValue(const QByteArray& bytes);
sql::Value toValue(qint64 number);
inline sql::Value toValue(int number) { return qint64(number); }
inline sql::Value toValue(const char* text) { return QString::fromUtf8(text); }
template <typename T>
sql::Value toValue(const std::optional<T>& v) { return v ? toValue(*v) : sql::Value {}; }
template <typename T>
sql::Value toValue(const SparseOptional<T>& v) { return v ? toValue(*v) : sql::Value {}; }

std::optional<QUuid> uuidFrom(const sql::Value& v);
std::optional<QDateTime> dateFrom(const sql::Value& v);
std::optional<bool> boolFrom(const sql::Value& v);
std::optional<QString> stringFrom(const sql::Value& v);
std::optional<QByteArray> bytesFrom(const sql::Value& v);
std::optional<qint64> integerFrom(const sql::Value& v);

QDateTime dateFromSeconds(double secondsSinceReferenceDate);
double secondsFromDate(const QDateTime& date);

} // namespace lumra::store

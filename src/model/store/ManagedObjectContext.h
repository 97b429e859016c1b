#pragma once

#include <atomic>
#include <memory>

#include "model/store/Sqlite.h"
#include "model/store/StoreSchema.h"
#include "platform/core/Result.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace lumra::store {

// One store file and the configuration it serves ("Cloud", "Local", or "" for the single store).
struct PersistentStore {
    QString path;
    QString configuration;
    // Whether the user's deletes and moves to the bin are noted for a sync to publish: only while a
    // sync state exists that knows rows to publish them of. Shared by every context of the store.
    std::shared_ptr<std::atomic<bool>> userActsKept = std::make_shared<std::atomic<bool>>(true);
    // Whether a context of another thread (a history load, say) found the file damaged.
    std::shared_ptr<std::atomic<bool>> damageSeen = std::make_shared<std::atomic<bool>>(false);
    QString fileName() const;
};

class ManagedObjectContext;

// A WHERE clause over attribute names with bound values; values are never spliced into the SQL.
// Built with the factory functions and combined with &&, || and !. An empty predicate matches every row.
class Predicate {
public:
    Predicate() = default;

    template <typename V> static Predicate eq(const char* attribute, const V& v) { return compare(attribute, "=", toValue(v)); }
    template <typename V> static Predicate ne(const char* attribute, const V& v) { return compare(attribute, "!=", toValue(v)); }
    template <typename V> static Predicate lt(const char* attribute, const V& v) { return compare(attribute, "<", toValue(v)); }
    template <typename V> static Predicate le(const char* attribute, const V& v) { return compare(attribute, "<=", toValue(v)); }
    template <typename V> static Predicate gt(const char* attribute, const V& v) { return compare(attribute, ">", toValue(v)); }
    template <typename V> static Predicate ge(const char* attribute, const V& v) { return compare(attribute, ">=", toValue(v)); }
    static Predicate isNull(const char* attribute);
    static Predicate isNotNull(const char* attribute);
    static Predicate in(const char* attribute, const QList<sql::Value>& values);
    // Rows whose UUID `attribute` is none of `ids`, bound as one value however many there are
    // (one mark each would meet SQLite's bound on them).
    static Predicate notAmong(const char* attribute, const QList<QUuid>& ids);
    // `op` is one of = != < <= > >=; a NULL value compares with IS / IS NOT.
    static Predicate compare(const char* attribute, const char* op, sql::Value value);

    friend Predicate operator&&(const Predicate& a, const Predicate& b) { return combine(a, b, "AND"); }
    friend Predicate operator||(const Predicate& a, const Predicate& b) { return combine(a, b, "OR"); }
    friend Predicate operator!(const Predicate& a);

    bool isEmpty() const { return m_sql.isEmpty(); }
    const QString& sql() const { return m_sql; }
    const std::vector<sql::Value>& bindings() const { return m_bindings; }
    const QStringList& attributes() const { return m_attributes; }

private:
    static Predicate combine(const Predicate& a, const Predicate& b, const char* op);
    QString m_sql;
    std::vector<sql::Value> m_bindings;
    QStringList m_attributes;
};

struct SortDescriptor {
    QString attribute;
    bool ascending = true;
};

struct FetchRequest {
    EntityKind entity = EntityKind::item;
    Predicate predicate;
    std::vector<SortDescriptor> sortDescriptors;
    int fetchLimit = 0; // 0: no limit
    const PersistentStore* affectedStore = nullptr; // null: every store of the context
    // The attributes read up front (empty: all a fetch reads). The rest of a row is read, at once,
    // when one of them is first asked for: a row fetched to be deleted or stamped does not read its text.
    std::vector<int> propertiesToFetch;
};

// The rows a save touched, by their `id`, so another context can refresh.
struct ChangeSet {
    QList<QUuid> inserted;
    QList<QUuid> updated;
    QList<QUuid> deleted;
    bool isEmpty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
};

// One row of CDClipboardItem or CDClipboardCategory, read and written by attribute name.
// Image bytes are read from the store on first access.
class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
public:
    const Entity& entity() const { return *m_entity; }
    const PersistentStore* store() const { return m_store; }
    qint64 primaryKey() const { return m_pk; }
    bool isInserted() const { return m_inserted; }
    bool isDeleted() const { return m_deleted; }
    bool hasChanges() const { return m_inserted || m_deleted || !m_original.empty(); }

    sql::Value value(int attribute) const;
    sql::Value value(QStringView attribute) const; // NULL for an unknown name
    void setValue(int attribute, sql::Value v);
    bool setValue(QStringView attribute, sql::Value v); // false for an unknown name
    template <typename V> void set(int attribute, const V& v) { setValue(attribute, toValue(v)); }
    // The duplicate-lookup key of the content set last (see contentKey()), when the caller has it already:
    // a long text is not hashed again by the save. Dropped when the content changes.
    void setContentKey(QString key) { m_contentKey = std::move(key); }
    // An item row's receivedDate (see StoreSchema.h), written only when the row is inserted.
    void setReceivedDate(const QDateTime& date) { m_receivedDate = toValue(date); }
    // The delete or move to the bin saved next is the user's own: it is noted in the user's acts
    // table by the same transaction, and only such acts travel to other computers.
    void markUsersAct() { m_usersAct = true; }

    std::optional<QUuid> uuid(int a) const { return uuidFrom(value(a)); }
    std::optional<QString> string(int a) const { return stringFrom(value(a)); }
    std::optional<QDateTime> date(int a) const { return dateFrom(value(a)); }
    std::optional<bool> boolean(int a) const { return boolFrom(value(a)); }
    std::optional<qint64> integer(int a) const { return integerFrom(value(a)); }
    std::optional<QByteArray> bytes(int a) const { return bytesFrom(value(a)); }
    // Whether the attribute holds bytes, without reading rich text that was not asked for yet.
    bool holdsBytes(int a) const;
    // The first `maxBytes` of an item row's image, the rest left unread: enough for its header.
    std::optional<QByteArray> imageHead(qsizetype maxBytes) const;

    ManagedObject(const Entity& entity, const PersistentStore* store, ManagedObjectContext* context);

private:
    friend class ManagedObjectContext;
    const Entity* m_entity;
    const PersistentStore* m_store;
    ManagedObjectContext* m_context;
    qint64 m_pk = 0;
    bool m_inserted = false;
    bool m_deleted = false;
    bool m_usersAct = false;
    mutable bool m_imageLoaded = false;
    mutable bool m_richTextLoaded = false;
    mutable quint32 m_unread = 0; // attributes left out by the fetch (bit per attribute)
    qint64 m_richTextSize = 0; // as fetched
    mutable std::vector<sql::Value> m_values;
    std::map<int, sql::Value> m_original; // saved values of changed attributes
    sql::Value m_receivedDate;
    QString m_contentKey;
};
using ManagedObjectPtr = std::shared_ptr<ManagedObject>;

// Stamps handed to another connection and not written yet. The context that handed them on shows
// them on the rows it reads meanwhile, and its save of a stamped attribute takes that attribute out
// of the stamp: an edit made after a stamp is never undone by the stamp's later write.
class PendingStamps {
public:
    struct Stamp {
        QUuid id;
        std::map<int, sql::Value> values;
    };
    using Handle = std::shared_ptr<Stamp>;

    Handle add(const QUuid& id, std::map<int, sql::Value> values);
    // What is left to write: asked for while the writer holds the file for its write.
    std::map<int, sql::Value> values(const Handle& stamp) const;
    void finish(const Handle& stamp);
    // Saved since: these attributes of the row are no longer the stamp's to write.
    void supersede(const QUuid& id, const std::map<int, sql::Value>& saved);
    // The values still to be written over a row read from the file.
    void overlay(const QUuid& id, std::vector<sql::Value>& row) const;
    // The rows with a stamp still to be written: what the file says of their dates is out of date.
    QList<QUuid> ids() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Handle> m_stamps; // in the order given
    std::atomic_bool m_any = false;
};

// Rows of one or two store files seen through one connection per file. Used by one thread at a time
// (one may make it and hand it to another); background work makes its own context
// (PersistenceController::newBackgroundContext).
// Fetches read saved rows: save before fetching what you just inserted.
class ManagedObjectContext {
public:
    struct Connection {
        const PersistentStore* store;
        std::unique_ptr<sql::Database> db;
    };
    explicit ManagedObjectContext(std::vector<Connection> connections);
    // Connections to these files made on first use, on the thread that uses the context: a context
    // made for a worker costs the thread that makes it no file opened. A file that does not open
    // (it is never created) is left out, as if not given.
    explicit ManagedObjectContext(std::vector<const PersistentStore*> storesToOpen);
    ~ManagedObjectContext();
    ManagedObjectContext(const ManagedObjectContext&) = delete;
    ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

    Result<QList<ManagedObjectPtr>> fetch(const FetchRequest& request);
    Result<int> count(const FetchRequest& request);
    // Item rows of every store whose isTrashed is set (neither 0 nor NULL), kept like a whole table's
    // row count: counted again only after another connection committed.
    Result<int> trashedItemCount();
    // The first row whose `id` is `id`, or null (also on a fetch error); `properties` as a fetch's
    // propertiesToFetch.
    ManagedObjectPtr fetchById(EntityKind entity, const QUuid& id, std::vector<int> properties = {});

    // A new row with the model's defaults, placed in `store` (the first open store when that is null).
    // In a store that is not open, or with no open store at all, the row is still made, and save() refuses it.
    ManagedObjectPtr insert(EntityKind entity, const PersistentStore* store = nullptr);
    void deleteObject(const ManagedObjectPtr& object);

    // Sets a few of an item's stamped attributes (see stampedAttributes) at once, in the file and in this
    // context's copy of the row, without reading the row's content or writing it anew (see
    // stampRoomColumn). False when no store holds the item.
    Result<bool> stamp(const QUuid& id, const std::map<int, sql::Value>& values);
    // The in-memory half of a stamp: every row of this context read with that id takes the values.
    // False when none is.
    bool stampRead(const QUuid& id, const std::map<int, sql::Value>& values);
    // The file's half: `values` is asked for once the row is found and its file held for the write
    // (see PendingStamps); nothing is written when it is empty. False when no store holds the item.
    Result<bool> stampStored(const QUuid& id, const std::function<std::map<int, sql::Value>()>& values);
    // Stamps handed on by this context (see PendingStamps).
    const std::shared_ptr<PendingStamps>& pendingStamps() const { return m_pendingStamps; }
    // A paste's stamp: lastPastedDate, and dateAdded when given.
    Result<bool> stampPasted(const QUuid& id, const QDateTime& pasted, const std::optional<QDateTime>& added);

    bool hasChanges() const { return !m_pending.empty(); }
    // Writes every pending change, one transaction per store. A store whose transaction fails keeps
    // nothing of it: its changes are undone in the context as well, and the failure is returned.
    Status save();
    // Drops every unsaved change.
    void rollback();
    // Re-reads unchanged rows with these ids (after another connection saved them).
    void refresh(const ChangeSet& changes);

    void setDidSaveHandler(std::function<void(const ChangeSet&)> handler) { m_didSave = std::move(handler); }

    std::vector<const PersistentStore*> stores() const;
    sql::Database* database(const PersistentStore* store) const;
    // Puts `db` (a file made in place of the one set aside) in the place of the store's connection.
    // The rows read from the old file, and unsaved changes to them, are let go of: none is in the new one.
    void replaceConnection(const PersistentStore* store, std::unique_ptr<sql::Database> db);

    // The SELECT list of an entity's table, without image bytes: "pk, id, contentType, ...".
    static QString selectColumns(const Entity& entity);
    // Column i of that list (after pk) holds attribute columnAttributes(entity)[i].
    static const std::vector<int>& columnAttributes(const Entity& entity);
    // What a fetch reads up front: the row's columns less the rich text, read when first asked for
    // (a stamp on a row must not read megabytes of RTF).
    static const std::vector<int>& fetchedAttributes(const Entity& entity);

private:
    friend class ManagedObject;
    using Key = std::tuple<const PersistentStore*, EntityKind, qint64>;

    void markChanged(ManagedObject* object);
    void loadImage(const ManagedObject& object) const;
    void loadRichText(const ManagedObject& object) const;
    // Reads the attributes a fetch left out of the row.
    void loadUnread(const ManagedObject& object) const;
    Status saveStore(const PersistentStore* store, const std::vector<ManagedObjectPtr>& objects, ChangeSet& changes);
    void revert(ManagedObject& object);
    Status validate(const FetchRequest& request) const;
    // `attributes`: the columns after pk, as in the statement (null: fetchedAttributes).
    ManagedObjectPtr materialize(const Entity& entity, const PersistentStore* store, sql::Statement& st,
                                 const std::vector<int>* attributes = nullptr);
    enum class Kept { rows, trashedRows };
    Result<qint64> keptCount(const Connection& connection, EntityKind entity, Kept which);

    // Every walk over the connections goes through here, which opens those not opened yet.
    std::vector<Connection>& connections() const;

    mutable std::vector<Connection> m_connections; // opened
    mutable std::vector<const PersistentStore*> m_toOpen;
    std::map<Key, std::weak_ptr<ManagedObject>> m_registered;
    std::vector<ManagedObjectPtr> m_pending;
    std::function<void(const ChangeSet&)> m_didSave;
    std::shared_ptr<PendingStamps> m_pendingStamps = std::make_shared<PendingStamps>();

    // Row counts of whole tables (and of their binned rows), kept up to date by this context's saves
    // so that a limit check per capture never walks the table or an index. One holds while no other
    // connection has committed and this connection wrote nothing but those saves.
    struct RowCount {
        qint64 rows = -1; // not counted yet
        qint64 trashedRows = -1;
        qint64 dataVersion = 0;
        qint64 totalChanges = 0;
    };
    std::map<std::pair<const PersistentStore*, EntityKind>, RowCount> m_rowCounts;
};

} // namespace lumra::store

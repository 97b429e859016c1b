#pragma once

#include "model/store/ManagedObjectContext.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/core/BackgroundWork.h"
#include "platform/core/Result.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace lumra {

// The history's store stack. With cloud sync, "Lumra.sqlite" (configuration "Cloud", the one that is
// mirrored) and "LumraLocal.sqlite" ("Local"); without, "Lumra.sqlite" alone, which is then both
// cloudStore() and localStore(). Built once; a changed sync setting applies at the next start.
class PersistenceController : public QObject {
    Q_OBJECT
public:
    // `folder` defaults to Folders::supportFolder(); `container` is observed only with cloud sync on.
    explicit PersistenceController(bool iCloudEnabled, CloudContainer* container = nullptr, QString folder = {},
                                   QObject* parent = nullptr);
    ~PersistenceController() override;

    bool iCloudEnabled() const { return m_iCloudEnabled; }
    // Null when that store could not be opened nor made afresh.
    const store::PersistentStore* cloudStore() const { return m_cloudStore; }
    const store::PersistentStore* localStore() const { return m_localStore; }
    // With sync on, the file of the rows that never leave this computer, opened or not; else null.
    const store::PersistentStore* localStoreFile() const;
    QString folder() const { return m_folder; }

    // The main thread's context.
    store::ManagedObjectContext& viewContext() { return *m_viewContext; }
    // Saves the view context when it has changes. A failure has been rolled back and is written to the
    // diagnostics log; the caller decides what the user sees. A store the save finds damaged is set
    // aside as at open and a new one takes its place (historySetAside()); the caller may save again.
    Status save();
    // How many stores were found damaged in use and replaced: a save that failed while it rose
    // may be made again.
    int storesReplaced() const { return m_storesReplaced; }

    // A context with its own connections for a worker thread, opened when the worker first uses it.
    // Its saves reach the main thread as remoteChange(), after the view context re-read the rows.
    // Finish with it before the controller goes.
    std::unique_ptr<store::ManagedObjectContext> newBackgroundContext();
    // A worker's context for the view context's stamps (see PendingStamps), which the view context
    // shows already: its saves reach the main thread as didSave(), with no row read again.
    std::unique_ptr<store::ManagedObjectContext> newStampContext();

    // Reads the open store files through for damage that opening does not meet (past their first
    // pages), on a lane of `work` at idle I/O priority; stopped by the quit. A file found damaged is
    // set aside and replaced as one found damaged in use (historySetAside()), without waiting for a
    // save, and the rows saved meanwhile go into the new file.
    void checkStoresInBackground(BackgroundWork& work);
    // Until the check's answer reached this thread.
    bool checkingStores() const { return m_checking; }

    // What the user must be told about the stores at start (kept aside, could not be made); empty
    // after the first call.
    QStringList takeStartupWarnings();

    // The sync state kept beside "Lumra.sqlite", which belongs to that file alone.
    static const QString syncStateFileName;
    // Moves a file that must not be used (and its journal companions) out of the way, never deleting it:
    // "<name>.<tag>-<time>". Returns the new path.
    static Result<QString> keepAside(const QString& path, const QString& tag = QStringLiteral("unreadable"));

    static void logSyncEvent(const CloudSyncEvent& event);
    static QString cloudKitErrorMessage(const CloudError& error);
    static void isICloudAvailable(CloudContainer& container, std::function<void(bool)> completion);

signals:
    // Rows were changed through another connection; reload what is shown.
    void remoteChange(const lumra::store::ChangeSet& changes);
    // The main thread's context saved these rows.
    void didSave(const lumra::store::ChangeSet& changes);
    // A store was found damaged in use: what the user is told. When `store` was replaced, every row
    // read from it is gone from the view context and new connections open the file made in its
    // place; one already open still reads the old file, which is kept aside.
    void historySetAside(const lumra::store::PersistentStore* store, bool replaced, const QString& message);

private:
    // Why a file that did not open can never serve this build, as opposed to one that cannot be opened for now.
    enum class Unusable { no, damaged, newer };
    // `unusable` says whether the file can never serve this build: damaged, no database or someone else's
    // tables, or a history of a newer schema.
    Result<std::unique_ptr<sql::Database>> openStore(const store::PersistentStore& store, Unusable* unusable = nullptr);
    // Moves the sync state of the synced store aside with it: it says which rows that history published,
    // and a fresh history read against it would publish a delete of each.
    Status keepSyncStateAside();
    // Moves a damaged store aside (with its sync state, for the synced file) and makes a new, empty
    // one in its place; `aside` receives the name it was kept under.
    Result<std::unique_ptr<sql::Database>> replaceDamaged(const store::PersistentStore& store, QString* aside);
    // Replaces each store of the view context that SQLite found damaged since it opened.
    void replaceDamagedInUse();
    std::unique_ptr<sql::Database> loadStore(const store::PersistentStore& store, QString* loadError);
    void postBackgroundChanges(const store::ChangeSet& changes);
    void noteSaved(const store::ChangeSet& changes);
    struct CheckedFile;
    void storesChecked(const QList<CheckedFile>& damaged);
    // The rows saved since the check began that `store` holds, read before the file goes aside,
    // and written into the file made in its place.
    struct CarriedRow {
        store::EntityKind kind;
        std::vector<sql::Value> values;
    };
    std::vector<CarriedRow> rowsToCarry(const store::PersistentStore& store);
    void carryRows(const store::PersistentStore& store, const std::vector<CarriedRow>& rows);

    bool m_iCloudEnabled;
    QString m_folder;
    std::vector<std::unique_ptr<store::PersistentStore>> m_stores;
    const store::PersistentStore* m_cloudStore = nullptr;
    const store::PersistentStore* m_localStore = nullptr;
    std::unique_ptr<store::ManagedObjectContext> m_viewContext;
    QStringList m_startupWarnings;
    int m_storesReplaced = 0;
    std::vector<const store::PersistentStore*> m_damageTold; // found damaged and not replaced
    QMetaObject::Connection m_eventObserver;
    struct StoreCheck;
    std::shared_ptr<StoreCheck> m_check;
    std::optional<BackgroundWork::Tasks> m_checkTasks;
    bool m_checking = false;
    // Rows saved since the check began, until its damage (if any) was dealt with.
    std::optional<QSet<QUuid>> m_savedDuringCheck;
};

} // namespace lumra

Q_DECLARE_METATYPE(lumra::store::ChangeSet)

#include "model/store/PersistenceController.h"

#include "model/Diagnostics.h"
#include "model/NotificationCenter.h"
#include "platform/core/Clock.h"
#include "platform/core/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace lumra {

Q_LOGGING_CATEGORY(lcStoreSync, "lumra.store.sync")

using store::PersistentStore;

namespace {
const QString cloudFileName = QStringLiteral("Lumra.sqlite");
const QString localFileName = QStringLiteral("LumraLocal.sqlite");

// The file a path names now: one set aside since has another at its path.
std::pair<dev_t, ino_t> fileAt(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {0, 0};
    return {st.st_dev, st.st_ino};
}

// The calling thread reads at idle I/O priority while this lives: a read through a whole history
// never keeps the user's own reads waiting. Lanes are shared, so the priority is given back.
class IdleIoPriority {
public:
    IdleIoPriority() : m_before(int(::syscall(SYS_ioprio_get, whoProcess, 0)))
    {
        m_set = m_before >= 0 && ::syscall(SYS_ioprio_set, whoProcess, 0, classIdle << classShift) == 0;
    }
    ~IdleIoPriority()
    {
        if (m_set && ::syscall(SYS_ioprio_set, whoProcess, 0, m_before) != 0)
            ::syscall(SYS_ioprio_set, whoProcess, 0, 0); // none: the priority follows the thread's nice value
    }
    IdleIoPriority(const IdleIoPriority&) = delete;
    IdleIoPriority& operator=(const IdleIoPriority&) = delete;

private:
    // As <linux/ioprio.h> has them; "who" 0 is the calling thread.
    static constexpr int whoProcess = 1;
    static constexpr int classIdle = 3;
    static constexpr int classShift = 13;
    int m_before;
    bool m_set = false;
};
} // namespace

// The check under way, which the quit and the controller's end stop.
struct PersistenceController::StoreCheck {
    std::atomic<bool> stopped = false;
    std::mutex mutex;
    sql::Database* running = nullptr; // the connection checking now

    void stop()
    {
        stopped = true;
        const std::lock_guard lock(mutex);
        if (running)
            running->interrupt();
    }
    bool start(sql::Database* db)
    {
        const std::lock_guard lock(mutex);
        running = db;
        return !stopped;
    }
};

struct PersistenceController::CheckedFile {
    QString path;
    std::pair<dev_t, ino_t> file;
    QString fault;
};

const QString PersistenceController::syncStateFileName = QStringLiteral("LumraSync.sqlite");

Result<QString> PersistenceController::keepAside(const QString& path, const QString& tag)
{
    const QString stamp = Clock::shared().now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".%1-%2").arg(tag, stamp);
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".%1-%2-%3").arg(tag, stamp).arg(n);
    if (!QFile::rename(path, aside))
        return Result<QString>::failure(QStringLiteral("could not rename it"));
    for (const QString& suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")})
        if (QFileInfo::exists(path + suffix))
            QFile::rename(path + suffix, aside + suffix);
    return aside;
}

PersistenceController::PersistenceController(bool iCloudEnabled, CloudContainer* container, QString folder, QObject* parent)
    : QObject(parent), m_iCloudEnabled(iCloudEnabled), m_folder(folder.isEmpty() ? Folders::supportFolder() : folder)
{
    qRegisterMetaType<store::ChangeSet>();
    qRegisterMetaType<CloudSyncEvent>();
    QDir().mkpath(m_folder);

    m_stores.push_back(std::make_unique<PersistentStore>(
        PersistentStore {m_folder + QLatin1Char('/') + cloudFileName, iCloudEnabled ? QStringLiteral("Cloud") : QString()}));
    // Without sync the items kept on this computer while sync was on stay in the history: their
    // file is still read and edited, though new items go to "Lumra.sqlite".
    const QString localPath = m_folder + QLatin1Char('/') + localFileName;
    if (iCloudEnabled || QFileInfo::exists(localPath))
        m_stores.push_back(std::make_unique<PersistentStore>(PersistentStore {localPath, QStringLiteral("Local")}));

    std::vector<store::ManagedObjectContext::Connection> connections;
    QString loadError;
    for (const auto& s : m_stores) {
        std::unique_ptr<sql::Database> db = loadStore(*s, &loadError);
        if (!db)
            continue;
        // These connections save on the window's thread, where every capture is noted.
        db->checkpointInBackground();
        if (s->fileName() == cloudFileName)
            m_cloudStore = s.get();
        else if (s->fileName() == localFileName)
            m_localStore = s.get();
        connections.push_back({s.get(), std::move(db)});
    }
    if (!iCloudEnabled)
        m_localStore = m_cloudStore; // new rows; the local file, when read, holds only older ones
    // With no sync state, no delete can be published: a state made later exports the rows as they are.
    if (m_cloudStore && !QFileInfo::exists(m_folder + QLatin1Char('/') + syncStateFileName)) {
        m_cloudStore->userActsKept->store(false);
        for (const auto& c : connections)
            if (c.store == m_cloudStore)
                (void)c.db->exec(QStringLiteral("DELETE FROM LumraUserAct"));
    }
    m_viewContext = std::make_unique<store::ManagedObjectContext>(std::move(connections));
    m_viewContext->setDidSaveHandler([this](const store::ChangeSet& changes) {
        noteSaved(changes);
        emit didSave(changes);
    });

    qCDebug(lcStoreSync) << "Sync enabled:" << iCloudEnabled;
    Diagnostics::shared().info(QStringLiteral("Persistence"),
                               QStringLiteral("Store loaded (sync enabled: %1)").arg(iCloudEnabled ? "true" : "false"));
    if (!loadError.isEmpty())
        Diagnostics::shared().error(QStringLiteral("Persistence"), QStringLiteral("Store load failed: ") + loadError);

    if (iCloudEnabled && container)
        m_eventObserver = connect(container, &CloudContainer::eventChanged, this,
                                  [](const CloudSyncEvent& event) { logSyncEvent(event); });
}

PersistenceController::~PersistenceController()
{
    if (m_check)
        m_check->stop();
    if (m_checkTasks)
        m_checkTasks->wait();
}

void PersistenceController::checkStoresInBackground(BackgroundWork& work)
{
    if (m_check)
        return;
    QStringList paths;
    for (const PersistentStore* s : m_viewContext->stores())
        paths << s->path;
    m_check = std::make_shared<StoreCheck>();
    m_checkTasks.emplace(work);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [check = m_check] { check->stop(); });
    m_checking = true;
    m_savedDuringCheck.emplace();
    QPointer<PersistenceController> self(this);
    const bool queued = work.start(BackgroundWork::Lane::storeChecks, [token = m_checkTasks->token(), check = m_check, paths, self] {
        const IdleIoPriority idle;
        QList<CheckedFile> damaged;
        for (const QString& path : paths) {
            const auto file = fileAt(path);
            sql::Database db;
            // A fresh connection of its own: none of the window's pages, and the file as it is now.
            if (Status st = db.openReadOnly(path); !st && (db.errorCode() & 0xff) != SQLITE_CORRUPT && (db.errorCode() & 0xff) != SQLITE_NOTADB) {
                qCWarning(lcStoreSync) << "Store not checked:" << QFileInfo(path).fileName() << st.error();
                continue;
            } else if (!st) {
                damaged.append({path, file, st.error()});
                continue;
            }
            if (!check->start(&db))
                return;
            Result<QString> fault = db.quickCheck([&check] { return check->stopped || BackgroundWork::stopAsked(); });
            check->start(nullptr);
            if (check->stopped || BackgroundWork::stopAsked())
                return;
            if (!fault)
                qCWarning(lcStoreSync) << "Store not checked:" << QFileInfo(path).fileName() << fault.error();
            else if (!fault->isEmpty())
                damaged.append({path, file, *fault});
        }
        QMetaObject::invokeMethod(self.data(), [self, damaged] {
            if (self)
                self->storesChecked(damaged);
        }, Qt::QueuedConnection);
    });
    if (!queued) {
        m_checking = false;
        m_savedDuringCheck.reset();
    }
}

void PersistenceController::storesChecked(const QList<CheckedFile>& damaged)
{
    m_checking = false;
    for (const CheckedFile& checked : damaged) {
        const std::vector<const PersistentStore*> stores = m_viewContext->stores();
        const auto s = std::find_if(stores.begin(), stores.end(), [&](const PersistentStore* s) { return s->path == checked.path; });
        sql::Database* db = s == stores.end() ? nullptr : m_viewContext->database(*s);
        // Set aside since, by a save that met the damage: the new file was not the one checked.
        if (!db || fileAt(checked.path) != checked.file || !db->holdsFileAtPath())
            continue;
        Diagnostics::shared().error(QStringLiteral("Persistence"),
                                    QStringLiteral("Store check found %1 damaged: %2").arg((*s)->fileName(), checked.fault));
        (*s)->damageSeen->store(true);
    }
    // Unsaved changes are the next save's to undo, which then sets the file aside.
    if (!m_viewContext->hasChanges())
        replaceDamagedInUse();
}

void PersistenceController::noteSaved(const store::ChangeSet& changes)
{
    if (!m_savedDuringCheck)
        return;
    for (const QList<QUuid>* saved : {&changes.inserted, &changes.updated})
        for (const QUuid& id : *saved)
            m_savedDuringCheck->insert(id);
    for (const QUuid& id : changes.deleted)
        m_savedDuringCheck->remove(id);
}

std::vector<PersistenceController::CarriedRow> PersistenceController::rowsToCarry(const PersistentStore& s)
{
    std::vector<CarriedRow> rows;
    if (!m_savedDuringCheck || m_savedDuringCheck->isEmpty())
        return rows;
    QList<sql::Value> ids;
    for (const QUuid& id : std::as_const(*m_savedDuringCheck))
        ids << store::toValue(id);
    for (const store::EntityKind kind : {store::EntityKind::category, store::EntityKind::item}) {
        store::FetchRequest request;
        request.entity = kind;
        request.predicate = store::Predicate::in("id", ids);
        request.affectedStore = &s;
        auto fetched = m_viewContext->fetch(request);
        if (!fetched) {
            Diagnostics::shared().error(QStringLiteral("Persistence"), QStringLiteral("Rows saved during the check not read: ") + fetched.error());
            continue;
        }
        for (const store::ManagedObjectPtr& row : std::as_const(*fetched)) {
            CarriedRow carried {kind, {}};
            for (int i = 0; i < row->entity().count(); ++i)
                carried.values.push_back(row->value(i));
            rows.push_back(std::move(carried));
        }
    }
    return rows;
}

void PersistenceController::carryRows(const PersistentStore& s, const std::vector<CarriedRow>& rows)
{
    if (rows.empty())
        return;
    // A context of its own: the view context may hold changes that its own save undoes.
    store::ManagedObjectContext carry(std::vector<const PersistentStore*> {&s});
    for (const CarriedRow& row : rows) {
        store::ManagedObjectPtr object = carry.insert(row.kind, &s);
        for (int i = 0; i < int(row.values.size()); ++i)
            object->setValue(i, row.values[size_t(i)]);
    }
    if (Status st = carry.save(); !st)
        Diagnostics::shared().error(QStringLiteral("Persistence"), QStringLiteral("Rows saved during the check not kept: ") + st.error());
}

Result<std::unique_ptr<sql::Database>> PersistenceController::openStore(const PersistentStore& s, Unusable* unusable)
{
    using R = Result<std::unique_ptr<sql::Database>>;
    auto damaged = [&](const sql::Database& db) {
        const int code = db.errorCode() & 0xff;
        if (unusable && *unusable == Unusable::no && (code == SQLITE_CORRUPT || code == SQLITE_NOTADB))
            *unusable = Unusable::damaged;
    };
    auto db = std::make_unique<sql::Database>();
    if (Status st = db->open(s.path); !st) {
        damaged(*db);
        return R::failure(st.error());
    }
    bool foreign = false;
    bool newer = false;
    if (Status st = store::prepareSchema(*db, &foreign, &newer); !st) {
        if (unusable)
            *unusable = newer ? Unusable::newer : foreign ? Unusable::damaged : Unusable::no;
        damaged(*db);
        return R::failure(st.error());
    }
    return R(std::move(db));
}

Status PersistenceController::keepSyncStateAside()
{
    const QString state = m_folder + QLatin1Char('/') + syncStateFileName;
    if (!QFileInfo::exists(state) && !QFileInfo(state).isSymLink())
        return {};
    Result<QString> aside = keepAside(state, QStringLiteral("of-unreadable-store"));
    if (!aside)
        return Status::failure(QStringLiteral("its sync state could not be set aside: ") + aside.error());
    Diagnostics::shared().warn(QStringLiteral("Persistence"),
                               QStringLiteral("Kept the sync state of the unreadable store aside as ") + QFileInfo(aside.value()).fileName());
    return {};
}

std::unique_ptr<sql::Database> PersistenceController::loadStore(const PersistentStore& s, QString* loadError)
{
    // A store busy in another process has had the busy timeout to come free while opening.
    Unusable unusable = Unusable::no;
    auto opened = openStore(s, &unusable);
    if (opened)
        return std::move(opened).value();

    const QString reason = opened.error();
    qCWarning(lcStoreSync) << "Store failed to load:" << s.fileName() << reason;
    *loadError = s.fileName() + QStringLiteral(": ") + reason;
    if (unusable == Unusable::newer) {
        // A whole history that the newer build still reads: it stays where that build looks for it,
        // and no empty history takes its place (its sync state would publish each row as deleted).
        m_startupWarnings << tr("The history file “%1” was written by a newer version of Lumra. It was left as it is; "
                                "start that version to use it. Nothing will be saved to it until then.")
                                 .arg(s.fileName());
        return nullptr;
    }
    // Locked, unreadable for lack of permission, an I/O error: the history is still in there.
    if (unusable == Unusable::damaged && QFileInfo::exists(s.path)) {
        QString aside;
        auto fresh = replaceDamaged(s, &aside);
        if (fresh) {
            m_startupWarnings << tr("The history file “%1” could not be opened (%2). It was kept as “%3” "
                                    "and a new, empty history was started.")
                                     .arg(s.fileName(), reason, aside);
            return std::move(fresh).value();
        }
        *loadError += QStringLiteral("; ") + fresh.error();
    }
    m_startupWarnings << tr("The history file “%1” could not be opened or created (%2). "
                            "Nothing will be saved to it until this is fixed.")
                             .arg(s.fileName(), *loadError);
    return nullptr;
}

Result<std::unique_ptr<sql::Database>> PersistenceController::replaceDamaged(const PersistentStore& s, QString* asideName)
{
    using R = Result<std::unique_ptr<sql::Database>>;
    if (s.fileName() == cloudFileName) {
        // First: a store set aside never leaves its sync state behind.
        if (Status st = keepSyncStateAside(); !st)
            return R::failure(st.error());
        s.userActsKept->store(false);
    }
    Result<QString> aside = keepAside(s.path);
    if (!aside)
        return R::failure(aside.error());
    *asideName = QFileInfo(aside.value()).fileName();
    Diagnostics::shared().warn(QStringLiteral("Persistence"), QStringLiteral("Kept unreadable store aside as ") + *asideName);
    auto fresh = openStore(s);
    if (!fresh)
        return R::failure(s.fileName() + QStringLiteral(": ") + fresh.error());
    return fresh;
}

void PersistenceController::replaceDamagedInUse()
{
    for (const PersistentStore* s : m_viewContext->stores()) {
        sql::Database* db = m_viewContext->database(s);
        if (!db || !(db->damageSeen() || s->damageSeen->load()) || std::count(m_damageTold.begin(), m_damageTold.end(), s))
            continue;
        qCWarning(lcStoreSync) << "Store found damaged in use:" << s->fileName();
        const std::vector<CarriedRow> carried = rowsToCarry(*s);
        QString aside;
        auto fresh = replaceDamaged(*s, &aside);
        if (!fresh) {
            // Told once; SQLite refuses what would be written to the damaged pages meanwhile.
            m_damageTold.push_back(s);
            Diagnostics::shared().error(QStringLiteral("Persistence"), QStringLiteral("Damaged store not replaced: ") + fresh.error());
            emit historySetAside(s, false, tr("The history file “%1” was found damaged and could not be set aside (%2). "
                                              "Nothing will be saved to it until this is fixed.")
                                               .arg(s->fileName(), fresh.error()));
            continue;
        }
        fresh.value()->checkpointInBackground();
        m_viewContext->replaceConnection(s, std::move(fresh).value());
        s->damageSeen->store(false);
        carryRows(*s, carried);
        ++m_storesReplaced;
        emit historySetAside(s, true, tr("The history file “%1” was found damaged while in use. It was kept as “%2” "
                                         "and a new, empty history was started.")
                                          .arg(s->fileName(), aside));
    }
    if (!m_checking)
        m_savedDuringCheck.reset();
}

const PersistentStore* PersistenceController::localStoreFile() const
{
    for (const auto& s : m_stores)
        if (m_iCloudEnabled && s->fileName() == localFileName)
            return s.get();
    return nullptr;
}

Status PersistenceController::save()
{
    if (!m_viewContext->hasChanges())
        return {};
    // Found damaged by a read: nothing of what was read from it is saved into the file made in its place.
    const int replaced = m_storesReplaced;
    replaceDamagedInUse();
    if (m_storesReplaced != replaced) {
        m_viewContext->rollback();
        return Status::failure(QStringLiteral("the history file was found damaged and replaced before the save"));
    }
    Status s = m_viewContext->save();
    if (!s) {
        qCWarning(lcStoreSync) << "Save error:" << s.error();
        Diagnostics::shared().error(QStringLiteral("Persistence"), QStringLiteral("Save failed: ") + s.error());
        replaceDamagedInUse();
    }
    return s;
}

std::unique_ptr<store::ManagedObjectContext> PersistenceController::newBackgroundContext()
{
    // Opened by the worker when it first reads: the window's thread only hands the context on.
    auto context = std::make_unique<store::ManagedObjectContext>(m_viewContext->stores());
    QPointer<PersistenceController> self(this);
    context->setDidSaveHandler([self](const store::ChangeSet& changes) {
        QMetaObject::invokeMethod(self.data(), [self, changes] {
            if (self) self->postBackgroundChanges(changes);
        }, Qt::QueuedConnection);
    });
    return context;
}

std::unique_ptr<store::ManagedObjectContext> PersistenceController::newStampContext()
{
    auto context = std::make_unique<store::ManagedObjectContext>(m_viewContext->stores());
    QPointer<PersistenceController> self(this);
    context->setDidSaveHandler([self](const store::ChangeSet& changes) {
        QMetaObject::invokeMethod(self.data(), [self, changes] {
            if (!self)
                return;
            self->noteSaved(changes);
            emit self->didSave(changes);
        }, Qt::QueuedConnection);
    });
    return context;
}

void PersistenceController::postBackgroundChanges(const store::ChangeSet& changes)
{
    noteSaved(changes);
    m_viewContext->refresh(changes);
    emit remoteChange(changes);
}

QStringList PersistenceController::takeStartupWarnings()
{
    QStringList warnings;
    warnings.swap(m_startupWarnings);
    return warnings;
}

void PersistenceController::logSyncEvent(const CloudSyncEvent& event)
{
    QString label;
    switch (event.type) {
    case CloudSyncEvent::setup: label = QStringLiteral("SETUP"); break;
    case CloudSyncEvent::import: label = QStringLiteral("IMPORT"); break;
    case CloudSyncEvent::export_: label = QStringLiteral("EXPORT"); break;
    default: label = QStringLiteral("UNKNOWN"); break;
    }
    const QString syncEngine = QStringLiteral("SyncEngine");
    QString status;
    if (!event.endDate) {
        qCInfo(lcStoreSync, "%s started...", qPrintable(label));
        Diagnostics::shared().debug(syncEngine, label + QStringLiteral(" started"));
        status = QStringLiteral("🔄 ") + label + QStringLiteral(" in progress...");
    } else if (event.error) {
        qCCritical(lcStoreSync, "%s FAILED: %s", qPrintable(label), qPrintable(event.error->localizedDescription));
        Diagnostics::shared().error(syncEngine, label + QStringLiteral(" FAILED: ") + event.error->localizedDescription);
        status = QStringLiteral("❌ ") + label + QStringLiteral(" failed: ") + cloudKitErrorMessage(*event.error);
    } else if (event.warning) {
        qCWarning(lcStoreSync, "%s succeeded with warnings: %s", qPrintable(label), qPrintable(*event.warning));
        Diagnostics::shared().warn(syncEngine, label + QStringLiteral(" succeeded with warnings: ") + *event.warning);
        status = QStringLiteral("\u26A0\uFE0F ") + label + QStringLiteral(": ") + *event.warning;
    } else {
        qCInfo(lcStoreSync, "%s succeeded", qPrintable(label));
        Diagnostics::shared().info(syncEngine, label + QStringLiteral(" succeeded"));
        status = QStringLiteral("✅ ") + label + QStringLiteral(" succeeded");
    }
    NotificationCenter::defaultCenter().post(Notifications::iCloudSyncStatusChanged, {{QStringLiteral("status"), status}});
}

QString PersistenceController::cloudKitErrorMessage(const CloudError& error)
{
    std::optional<int> code;
    if (error.isCloudError)
        code = error.code;
    else if (error.underlying && error.underlying->isCloudError)
        code = error.underlying->code;
    if (code) {
        using namespace CloudErrorCode;
        switch (*code) {
        case partialFailure: return QStringLiteral("Some records were rejected (schema may be out of date)");
        case networkUnavailable:
        case networkFailure: return QStringLiteral("No internet connection");
        case badContainer:
        case badDatabase: return QStringLiteral("Sync container is misconfigured");
        case serviceUnavailable:
        case serverResponseLost: return QStringLiteral("Sync is temporarily unavailable");
        case requestRateLimited:
        case zoneBusy: return QStringLiteral("Sync is busy — will retry automatically");
        case notAuthenticated: return QStringLiteral("Choose a sync folder in Lumra Settings");
        case permissionFailure: return QStringLiteral("Sync denied permission for this container");
        case quotaExceeded: return QStringLiteral("Your sync storage is full");
        default: break;
        }
    }
    return error.localizedDescription;
}

void PersistenceController::isICloudAvailable(CloudContainer& container, std::function<void(bool)> completion)
{
    container.accountStatus([completion = std::move(completion)](Result<CloudAccountStatus> status) {
        if (!status) {
            qCCritical(lcStoreSync, "Sync account check failed: %s", qPrintable(status.error()));
            completion(false);
            return;
        }
        completion(*status == CloudAccountStatus::available);
    });
}

} // namespace lumra

#include "model/sync/AgeRules.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace lumra::sync {

namespace {

constexpr qint64 msFrom1970To2001 = 978307200000LL;
constexpr qint64 ledgerBound = 200000; // deletes are published within seconds of a pass

bool decorated(const QJsonObject& fields)
{
    const QJsonValue key = fields.value(QStringLiteral("shortcutKeyCode"));
    if (key.isDouble() && key.toDouble() >= 0)
        return true;
    if (fields.value(QStringLiteral("categoryId")).isString())
        return true;
    if (!fields.value(QStringLiteral("comment")).toString().isEmpty())
        return true;
    const QJsonDocument tags = QJsonDocument::fromJson(fields.value(QStringLiteral("tagsJSON")).toString().toUtf8());
    if (tags.isArray() && !tags.array().isEmpty()) {
        bool allText = true;
        for (const QJsonValue& tag : tags.array())
            allText = allText && tag.isString();
        return allText;
    }
    return false;
}

} // namespace

std::optional<qint64> dateMs(const QJsonObject& fields, const char* name)
{
    const QJsonValue v = fields.value(QLatin1String(name));
    if (!v.isDouble())
        return std::nullopt;
    return qint64(v.toDouble() * 1000.0) + msFrom1970To2001;
}

bool ageRuleRemoves(const QJsonObject& fields, const AgeRules& rules, qint64 nowMs, std::optional<qint64> madeMs)
{
    if (fields.value(QStringLiteral("isTrashed")).toBool()) {
        // Binned elsewhere (an import, another computer) a row may have no trash date: its age is dateAdded.
        std::optional<qint64> binned = dateMs(fields, "trashedDate");
        if (!binned)
            binned = dateMs(fields, "dateAdded");
        if (!binned || rules.recycleBinDays <= 0)
            return false;
        return std::max(*binned, madeMs.value_or(*binned)) < nowMs - rules.recycleBinDays * 86'400'000;
    }
    if (fields.value(QStringLiteral("isPinned")).toBool() || fields.value(QStringLiteral("isPinnedToTop")).toBool())
        return false;
    std::optional<qint64> added = dateMs(fields, "dateAdded");
    if (!added)
        return false;
    if (madeMs)
        added = std::max(*added, *madeMs);
    if (rules.retentionDays > 0 && *added < nowMs - rules.retentionDays * 86'400'000)
        return true;
    if (rules.autoCleanMinutes > 0) {
        const qint64 cutoff = nowMs - rules.autoCleanMinutes * 60'000;
        const std::optional<qint64> pasted = dateMs(fields, "lastPastedDate");
        if (*added < cutoff && (!pasted || *pasted < cutoff) && !decorated(fields))
            return true;
    }
    return false;
}

void AgeRuleLedger::keepIn(const QString& path)
{
    // A delete nobody noted stays on this computer, so the notes need not outlive the process: the
    // file an earlier build kept them in goes.
    QFile::remove(path);
}

Status AgeRuleLedger::note(const QList<QUuid>& ids, const AgeRuleDelete& why)
{
    QMutexLocker lock(&m_mutex);
    // Beyond the bound a delete is not noted, and stays here, which is where a rule's belongs.
    for (qsizetype i = 0; i < ids.size() && m_deletes.size() < ledgerBound; ++i)
        m_deletes.insert(ids[i], why);
    return {};
}

std::optional<AgeRuleDelete> AgeRuleLedger::find(const QUuid& id) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_deletes.constFind(id);
    return it == m_deletes.cend() ? std::nullopt : std::optional<AgeRuleDelete>(*it);
}

void AgeRuleLedger::forget(const QList<QUuid>& ids)
{
    QMutexLocker lock(&m_mutex);
    for (const QUuid& id : ids)
        m_deletes.remove(id);
}

void RowAges::note(const QUuid& id, qint64 madeMs)
{
    QMutexLocker lock(&m_mutex);
    m_made.insert(id, madeMs);
}

void RowAges::forget(const QUuid& id)
{
    QMutexLocker lock(&m_mutex);
    m_made.remove(id);
}

std::optional<qint64> RowAges::madeAt(const QUuid& id) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_made.constFind(id);
    return it == m_made.cend() ? std::nullopt : std::optional<qint64>(*it);
}

QList<QUuid> RowAges::madeSince(const QList<QUuid>& ids, qint64 cutoffMs) const
{
    QMutexLocker lock(&m_mutex);
    QList<QUuid> since;
    for (const QUuid& id : ids)
        if (m_made.value(id, cutoffMs - 1) >= cutoffMs)
            since.append(id);
    return since;
}

QList<QUuid> RowAges::madeSince(qint64 cutoffMs) const
{
    QMutexLocker lock(&m_mutex);
    QList<QUuid> since;
    for (auto it = m_made.cbegin(); it != m_made.cend(); ++it)
        if (*it >= cutoffMs)
            since.append(it.key());
    return since;
}

QList<std::pair<QUuid, qint64>> RowAges::all() const
{
    QMutexLocker lock(&m_mutex);
    QList<std::pair<QUuid, qint64>> made;
    made.reserve(m_made.size());
    for (auto it = m_made.cbegin(); it != m_made.cend(); ++it)
        made.append({it.key(), *it});
    return made;
}

qsizetype AgeRuleLedger::size() const
{
    QMutexLocker lock(&m_mutex);
    return m_deletes.size();
}

} // namespace lumra::sync

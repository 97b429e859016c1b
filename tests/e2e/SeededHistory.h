#pragma once

#include "TempDataDir.h"
#include "model/store/ItemRows.h"
#include "model/store/PersistenceController.h"
#include "platform/defaults/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QUuid>

namespace lumra::test {

// A history of `count` texts, all kept, written by the store's own code before Lumra starts: opening
// the popup and storing a copy cost what they cost a user who keeps one that long.
inline void seedHistory(const TempDataDir& dataDir, int count)
{
    UserDefaults defaults(dataDir.settingsFile());
    defaults.set(QStringLiteral("iCloudSyncEnabled"), false);
    defaults.set(QStringLiteral("maxItems"), count * 2);
    PersistenceController persistence(false, nullptr, dataDir.supportFolder());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < count; ++i) {
        ClipboardItem item;
        item.id = QUuid::createUuid();
        item.textContent = QStringLiteral("an older copy, number %1").arg(i);
        item.dateAdded = now.addSecs(-60 - i);
        populateManagedItem(*persistence.viewContext().insert(store::EntityKind::item), item);
    }
    ASSERT_TRUE(persistence.save().ok());
}

} // namespace lumra::test

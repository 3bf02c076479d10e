// What a desktop panel reads of a tray item over the session bus: a property
// of a bus object (org.freedesktop.DBus.Properties) and the top level of a
// com.canonical.dbusmenu GetLayout reply. Shared by the tray tests and the
// staging's panel.
//
//   QString menu = busProperty(service, path, itemInterface, "Menu")
//                      .value<QDBusObjectPath>().path();
//   std::vector<MenuEntry> entries = menuTopLevel(reply.arguments().at(1)
//                                                     .value<QDBusArgument>());
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <vector>

namespace kv::test {

struct MenuEntry {
  int id = 0;
  QVariantMap properties;
  QString label() const { return properties.value(QStringLiteral("label")).toString(); }
  bool enabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
  // The key equivalent as the protocol carries it: key names per key press
  // ("Control", "Q"), which the panel names in its own language.
  std::vector<QStringList> shortcut() const {
    std::vector<QStringList> keys;
    QVariant value = properties.value(QStringLiteral("shortcut"));
    if (!value.canConvert<QDBusArgument>()) return keys;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
      QStringList press;
      argument >> press;
      keys.push_back(press);
    }
    argument.endArray();
    return keys;
  }
  bool separator() const {
    return properties.value(QStringLiteral("type")).toString() == QStringLiteral("separator");
  }
};

// The property's value; empty when the call fails.
inline QVariant busProperty(const QString& service, const QString& path, const QString& interface,
                            const QString& name, int timeoutMs = 5000) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  call << interface << name;
  QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, timeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().front().value<QDBusVariant>().variant();
}

// The top level of a GetLayout reply's layout (ia{sv}av); submenus are skipped.
inline std::vector<MenuEntry> menuTopLevel(const QDBusArgument& layout) {
  std::vector<MenuEntry> entries;
  int rootId = 0;
  QVariantMap rootProperties;
  layout.beginStructure();
  layout >> rootId >> rootProperties;
  layout.beginArray();
  while (!layout.atEnd()) {
    QDBusVariant item;
    layout >> item;
    const QDBusArgument child = item.variant().value<QDBusArgument>();
    MenuEntry entry;
    child.beginStructure();
    child >> entry.id >> entry.properties;
    child.beginArray();
    while (!child.atEnd()) {
      QDBusVariant ignored;
      child >> ignored;
    }
    child.endArray();
    child.endStructure();
    entries.push_back(entry);
  }
  layout.endArray();
  layout.endStructure();
  return entries;
}

}  // namespace kv::test

#pragma once
// The binary property streams of Delphi components that templates keep as hex in PropData: a
// chart's TeeChart component ("TPF0" form: class, name, properties, child components) and
// the object's own list of named values (a chart's "Chart" and "SeriesData", a cross-tab's
// "Memos"). Reading is tolerant: a stream that is cut short or malformed gives what was read
// before the fault, never more than its own bytes, and nesting stops at a fixed depth.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace report {

struct StreamProperty;

struct StreamValue {
    enum class Kind { Null, Integer, Float, Text, Identifier, Boolean, Binary, Set, List, Collection };
    Kind kind = Kind::Null;
    double number = 0;  // Integer, Float, Boolean (0 or 1)
    QString text;       // Text, Identifier
    QByteArray bytes;   // Binary
    QStringList names;  // Set
    std::vector<StreamValue> items;                      // List
    std::vector<std::vector<StreamProperty>> entries;    // Collection: each item's properties

    // Every text of a list (or the text itself), in order.
    QStringList texts() const;
};

struct StreamProperty {
    QString name;
    StreamValue value;
};

struct StreamComponent {
    QString className, name;
    std::vector<StreamProperty> properties;
    std::vector<StreamComponent> children;

    const StreamValue* find(const QString& name) const;  // any letter case
};

// Named values up to the end marker or the end of the bytes.
std::vector<StreamProperty> ReadPropertyStream(const QByteArray& bytes);
// A component written with its "TPF0" signature; false when the bytes do not start with one.
bool ReadComponentStream(const QByteArray& bytes, StreamComponent& out);

const StreamValue* FindProperty(const std::vector<StreamProperty>& properties, const QString& name);

}  // namespace report

/*
 * Turns the text of one expression into a tree of nodes and computes values from that tree. A
 * lexer hands tokens one at a time to a recursive-descent parser, which also fills two lists in
 * the Expression: raw pointers to the aggregates inside the tree, and the plain names it refers
 * to. Evaluation walks the tree, asking the context for fields and variables and charging the work
 * as it goes. An aggregate node yields what it has gathered so far, so rows must go through
 * AggregateFeed before evaluation can show them. Malformed input leaves by exception at whichever
 * stage meets it.
 */
#include "report/expression.h"

#include "report/error.h"
#include "report/evaluation.h"
#include "report/expression_functions.h"
#include "report/limits.h"
#include "report/value_format.h"

#include <QDateTime>

#include <cmath>

namespace report {

namespace {

// A minus sign becomes Sub between two operands and Neg in front of one; the place in the parser
// where it is met decides which.
enum class Op { Add, Sub, Mul, Div, IntDiv, Mod, And, Or, Xor, Eq, Ne, Lt, Gt, Le, Ge, Neg, Not };

}  // namespace

// A chain of operators of one precedence (1+2-3, a and b) is one node with its operands side
// by side, evaluated left to right in a loop: however long the chain, neither evaluation nor
// destruction goes deeper than the brackets and unary operators, which the parser bounds.
struct Node {
    enum class Kind { Literal, Field, Name, Call, Unary, Chain, Aggregate } kind = Kind::Literal;
    QVariant literal;
    // Mutable because evaluation sees a const Node, yet the context's field() takes the reference
    // non-const so that it can store its lookup there.
    mutable FieldRef fieldRef;
    QString name;  // Name, Call
    const ExpressionFunction* function = nullptr;  // Call: null for a name no function has
    Op op = Op::Add;  // Unary
    std::vector<Op> ops;  // Chain: ops[i] joins the value so far with args[i + 1]
    // A Chain has exactly one operand more than ops and a Unary exactly one; evaluation indexes by
    // that without checking.
    std::vector<std::shared_ptr<Node>> args;
    std::unique_ptr<Aggregate> aggregate;
};

namespace {

[[noreturn]] void Fail(const char* what) { throw ExpressionError(what); }

// --- tokens ---------------------------------------------------------------------------------

struct Token {
    enum Type { End, Number, String, QuotedName, Ident, Ref, Punct } type = End;
    QString text;
    double number = 0;
};

class Lexer {
public:
    explicit Lexer(const QString& s) : s_(s) {}

    // The caller says whether an operand may start here, because '<' alone cannot tell. In `a < b
    // and c > d` the text between '<' and '>' is all letters and spaces, so without the flag it
    // would be taken for a reference named ` b and c `.
    Token next(bool primaryPosition) {
        while (pos_ < s_.size() && s_[pos_].isSpace())
            ++pos_;
        Token t;
        if (pos_ >= s_.size())
            return t;
        const QChar c = s_[pos_];
        if (c.isDigit()) {
            const qsizetype b = pos_;
            while (pos_ < s_.size() && (s_[pos_].isDigit() || s_[pos_] == QLatin1Char('.')))
                ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == QLatin1Char('e') || s_[pos_] == QLatin1Char('E'))) {
                ++pos_;
                if (pos_ < s_.size() && (s_[pos_] == QLatin1Char('+') || s_[pos_] == QLatin1Char('-')))
                    ++pos_;
                while (pos_ < s_.size() && s_[pos_].isDigit())
                    ++pos_;
            }
            bool ok = false;
            t.type = Token::Number;
            t.text = s_.mid(b, pos_ - b);
            t.number = t.text.toDouble(&ok);
            if (!ok)
                Fail("bad number");
            return t;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            t.type = c == QLatin1Char('\'') ? Token::String : Token::QuotedName;
            ++pos_;
            for (;;) {
                if (pos_ >= s_.size())
                    Fail("unclosed quote");
                if (s_[pos_] == c) {
                    // A doubled quote stands for one quote inside the text, so 'it''s' gives it's.
                    // This has to be tested before the closing quote is accepted.
                    if (pos_ + 1 < s_.size() && s_[pos_ + 1] == c) {
                        t.text += c;
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                t.text += s_[pos_++];
            }
            return t;
        }
        if (c == QLatin1Char('#') && pos_ + 1 < s_.size() && s_[pos_ + 1].isDigit()) {  // #13 character
            ++pos_;
            int code = 0;
            // The loop stops as soon as the code passes the Unicode range, so the int cannot
            // overflow however many digits follow. A code of zero or beyond the range leaves the
            // token's text empty.
            while (pos_ < s_.size() && s_[pos_].isDigit() && code < 0x110000)
                code = code * 10 + s_[pos_++].digitValue();
            t.type = Token::String;
            if (code > 0 && code < 0x110000) {
                const char32_t cp[1] = {static_cast<char32_t>(code)};
                t.text = QString::fromUcs4(cp, 1);
            }
            return t;
        }
        if (identStart(c)) {
            const qsizetype b = pos_;
            while (pos_ < s_.size() && identChar(s_[pos_]))
                ++pos_;
            t.type = Token::Ident;
            t.text = s_.mid(b, pos_ - b);
            return t;
        }
        if (c == QLatin1Char('<') && primaryPosition) {
            // <DS."Field"> or <Variable>: a reference, not a comparison.
            const qsizetype close = findRefEnd(pos_ + 1);
            if (close > pos_) {
                t.type = Token::Ref;
                t.text = s_.mid(pos_ + 1, close - pos_ - 1);
                pos_ = close + 1;
                return t;
            }
        }
        // Two-character symbols are tried before single characters; otherwise <= would reach the
        // parser as < followed by =.
        static const char* const two[] = {"<>", "<=", ">=", ":="};
        for (const char* p : two) {
            if (s_.mid(pos_, 2) == QLatin1String(p)) {
                t.type = Token::Punct;
                t.text = QString::fromLatin1(p);
                pos_ += 2;
                return t;
            }
        }
        t.type = Token::Punct;
        t.text = QString(c);
        ++pos_;
        return t;
    }

    qsizetype pos() const { return pos_; }
    void reset(qsizetype p) { pos_ = p; }

    static bool identStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
    // '#' continues a name but cannot start one: Page# stays a single token, while #13 at the
    // start of a token is a character code.
    static bool identChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('#'); }

private:
    // Finds the '>' that closes a reference, or -1 if the text cannot be one. A '>' inside double
    // quotes belongs to the field name, as in <DS."A>B">; outside quotes anything but name
    // characters, dots and spaces gives up, and '<' is then read as a comparison.
    qsizetype findRefEnd(qsizetype p) const {
        bool quoted = false;
        for (; p < s_.size(); ++p) {
            const QChar c = s_[p];
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            else if (!quoted && c == QLatin1Char('>'))
                return p;
            else if (!quoted && !(identChar(c) || c == QLatin1Char('.') || c == QLatin1Char(' ')))
                return -1;
        }
        return -1;
    }

    // Held by reference, so the text must outlive the lexer. Tokens carry their own copies.
    const QString& s_;
    qsizetype pos_ = 0;
};

// --- parser ---------------------------------------------------------------------------------

class Parser {
public:
    Parser(const QString& text, std::vector<Aggregate*>& aggregates, std::vector<QString>& names)
        : lexer_(text), aggregates_(aggregates), names_(names) {
        // The parser works with one token of lookahead, so tok_ must be loaded before any rule
        // runs. An expression begins with an operand, hence true.
        advance(true);
    }

    int parts() const { return parts_; }

    // Requires the whole text to be used up. This is also what rejects `1 < 2 < 3`: expression()
    // takes a single comparison and the second '<' is left over.
    std::shared_ptr<Node> parseAll() {
        auto n = expression();
        if (tok_.type != Token::End)
            Fail("unexpected text after expression");
        return n;
    }

private:
    void advance(bool primaryPosition) { tok_ = lexer_.next(primaryPosition); }
    bool isPunct(const char* p) const { return tok_.type == Token::Punct && tok_.text == QLatin1String(p); }
    bool isWord(const char* w) const {
        return tok_.type == Token::Ident && tok_.text.compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    }
    void expect(const char* p) {
        if (!isPunct(p))
            Fail("expected punctuation");
        advance(false);
    }

    // Every node of the tree is made here and counted against the expression's size.
    std::shared_ptr<Node> make(Node::Kind kind) {
        // Counted before the node is allocated, so an oversized expression stops here without
        // growing further.
        if (++parts_ > limits::kExpressionParts)
            limits::Refuse("выражение из больше чем " + limits::Number(limits::kExpressionParts) + " частей");
        auto n = std::make_shared<Node>();
        n->kind = kind;
        return n;
    }

    // Adds `op right` to the chain that `left` is, or starts one.
    void extend(std::shared_ptr<Node>& chain, std::shared_ptr<Node>& left, Op op, std::shared_ptr<Node> right) {
        // Moves `left` into the chain only when the chain starts; from then on `left` is empty and
        // the caller returns the chain. For 1-2+3 the node ends with args 1, 2, 3 and ops Sub,
        // Add.
        if (!chain) {
            chain = make(Node::Kind::Chain);
            chain->args.push_back(std::move(left));
        }
        chain->ops.push_back(op);
        chain->args.push_back(std::move(right));
    }

    // Comparison binds loosest, as in Pascal, and `and` binds like '*'. So `a = 1 and b = 2` reads
    // as a = (1 and b) with `= 2` left over, and fails; it has to be written (a = 1) and (b = 2).
    std::shared_ptr<Node> expression() {
        auto left = simple();
        static const std::pair<const char*, Op> rel[] = {{"=", Op::Eq}, {"<>", Op::Ne}, {"<=", Op::Le},
                                                         {">=", Op::Ge}, {"<", Op::Lt}, {">", Op::Gt}};
        for (const auto& [p, op] : rel) {
            if (isPunct(p)) {
                advance(true);
                std::shared_ptr<Node> chain;
                extend(chain, left, op, simple());
                return chain;
            }
        }
        return left;
    }

    // `or` and `xor` share the level of + and -, and everything on one level runs from left to
    // right: 1 - 2 + 3 is (1 - 2) + 3 = 2.
    std::shared_ptr<Node> simple() {
        auto left = term();
        std::shared_ptr<Node> chain;
        for (;;) {
            Op op;
            if (isPunct("+")) op = Op::Add;
            else if (isPunct("-")) op = Op::Sub;
            else if (isWord("or")) op = Op::Or;
            else if (isWord("xor")) op = Op::Xor;
            else return chain ? chain : left;
            advance(true);
            extend(chain, left, op, term());
        }
    }

    std::shared_ptr<Node> term() {
        auto left = factor();
        std::shared_ptr<Node> chain;
        for (;;) {
            Op op;
            if (isPunct("*")) op = Op::Mul;
            else if (isPunct("/")) op = Op::Div;
            else if (isWord("div")) op = Op::IntDiv;
            else if (isWord("mod")) op = Op::Mod;
            else if (isWord("and")) op = Op::And;
            else return chain ? chain : left;
            // An operand follows the operator, so '<' may open a reference here, as in 2 *
            // <DS."Price">.
            advance(true);
            extend(chain, left, op, factor());
        }
    }

    // Brackets, unary operators and function arguments all pass through here: the one place
    // where the parser's recursion, and with it the tree's depth, is bounded.
    std::shared_ptr<Node> factor() {
        if (++depth_ > limits::kExpressionDepth)
            limits::Refuse("выражение вложено глубже " + limits::Number(limits::kExpressionDepth) + " уровней");
        std::shared_ptr<Node> result;
        // A unary operator takes just the next factor, so it binds tighter than any binary one:
        // `not a = b` means (not a) = b, and -2 * 3 means (-2) * 3. `not` is caught before
        // primary(), so not(x) is no function call.
        if (isWord("not") || isPunct("-")) {
            const Op op = isPunct("-") ? Op::Neg : Op::Not;
            advance(true);
            auto n = make(Node::Kind::Unary);
            n->op = op;
            n->args = {factor()};
            result = n;
        } else if (isPunct("+")) {
            advance(true);
            result = factor();
        } else {
            result = primary();
        }
        // Not reached when something below throws, which does no harm: an exception abandons the
        // whole parser together with its count.
        --depth_;
        return result;
    }

    std::shared_ptr<Node> fieldOrName(const QString& text) {
        // "DS."Field"", "DS.Field" or a plain name.
        auto n = make(Node::Kind::Name);
        // The quoted form is tried first because a quoted field name may itself contain dots. For
        // DS."A", six characters long, q is 2 and the field is the 6 - 2 - 3 = 1 character from
        // position 4: A.
        const qsizetype q = text.indexOf(QLatin1String(".\""));
        if (q > 0 && text.endsWith(QLatin1Char('"'))) {
            n->kind = Node::Kind::Field;
            n->fieldRef.alias = text.left(q).trimmed();
            n->fieldRef.field = text.mid(q + 2, text.size() - q - 3);
            return n;
        }
        const qsizetype dot = text.indexOf(QLatin1Char('.'));
        if (dot > 0) {
            n->kind = Node::Kind::Field;
            n->fieldRef.alias = text.left(dot).trimmed();
            n->fieldRef.field = text.mid(dot + 1).trimmed();
            return n;
        }
        n->kind = Node::Kind::Name;
        n->name = text.trimmed();
        // Recorded as written for Expression::mentions(). Fields and function names are not in
        // this list.
        names_.push_back(n->name);
        return n;
    }

    std::shared_ptr<Node> primary() {
        // Made before the token is looked at, so it is counted even where another node is returned
        // instead: (1) counts two parts while one node stays in the tree.
        auto n = make(Node::Kind::Literal);
        switch (tok_.type) {
        case Token::Number:
            // Only plain digits below 1e15 become an integer; 2.0 and 2e0 stay doubles. The type
            // matters later, because IsWhole goes by it when deciding whether a result stays
            // whole.
            n->literal = tok_.number == std::floor(tok_.number) && std::fabs(tok_.number) < 1e15 &&
                                 !tok_.text.contains(QLatin1Char('.')) && !tok_.text.contains(QLatin1Char('e'), Qt::CaseInsensitive)
                             ? QVariant(static_cast<qlonglong>(tok_.number))
                             : QVariant(tok_.number);
            advance(false);
            return n;
        case Token::String: {
            QString s = tok_.text;
            advance(false);
            // Pascal joins 'a'#13#10'b' without an operator.
            while (tok_.type == Token::String) {
                s += tok_.text;
                advance(false);
            }
            n->literal = s;
            return n;
        }
        case Token::Ref: {
            const QString text = tok_.text;
            advance(false);
            return fieldOrName(text);
        }
        case Token::Ident: {
            QString name = tok_.text;
            advance(false);
            // The form without angle brackets, DS.Field or DS."Field", arrives as separate tokens
            // since a dot is no name character. An identifier after the dot is taken as the field,
            // whatever word it is.
            if (isPunct(".")) {
                advance(false);
                if (tok_.type == Token::QuotedName || tok_.type == Token::Ident) {
                    n->kind = Node::Kind::Field;
                    n->fieldRef.alias = name;
                    n->fieldRef.field = tok_.text;
                    advance(false);
                    return n;
                }
                Fail("expected a field name");
            }
            const QString upper = name.toUpper();
            if (isPunct("(")) {
                advance(true);
                if (upper == QLatin1String("SUM") || upper == QLatin1String("COUNT") || upper == QLatin1String("MIN") ||
                    upper == QLatin1String("MAX") || upper == QLatin1String("AVG"))
                    return aggregate(upper);
                n->kind = Node::Kind::Call;
                n->name = upper;
                // An unknown function is no parse error: the null is kept and Call fails when it
                // is evaluated. A call that and/or skips therefore raises nothing.
                n->function = FindExpressionFunction(upper);
                if (!isPunct(")")) {
                    for (;;) {
                        n->args.push_back(expression());
                        if (isPunct(",")) {
                            advance(true);
                            continue;
                        }
                        break;
                    }
                }
                expect(")");
                return n;
            }
            return fieldOrName(name);
        }
        case Token::Punct:
            if (isPunct("(")) {
                advance(true);
                // Brackets leave no node of their own. In 1-(2-3) the inner chain is one operand
                // of the outer one, because each rule starts its own chain, and the two are not
                // merged.
                auto inner = expression();
                expect(")");
                return inner;
            }
            Fail("unexpected symbol");
        default: Fail("unexpected end");
        }
    }

    // Entered with the opening bracket already read. COUNT takes (band, flags); the others take
    // (value, band, flags). A band that is not a plain name gives an empty bandName, and flags
    // that are not a literal stay 0.
    std::shared_ptr<Node> aggregate(const QString& function) {
        auto n = make(Node::Kind::Aggregate);
        n->aggregate = std::make_unique<Aggregate>();
        Aggregate& a = *n->aggregate;
        a.function = function;
        std::vector<std::shared_ptr<Node>> args;
        if (!isPunct(")")) {
            for (;;) {
                args.push_back(expression());
                if (isPunct(",")) {
                    advance(true);
                    continue;
                }
                break;
            }
        }
        expect(")");
        auto bandName = [](const std::shared_ptr<Node>& x) -> QString {
            return x && x->kind == Node::Kind::Name ? x->name : QString();
        };
        if (function == QLatin1String("COUNT")) {
            a.bandName = args.empty() ? QString() : bandName(args[0]);
            if (args.size() > 1 && args[1]->kind == Node::Kind::Literal)
                a.flags = args[1]->literal.toInt();
        } else {
            if (args.empty())
                Fail("aggregate without argument");
            a.argument = args[0];
            if (args.size() > 1)
                a.bandName = bandName(args[1]);
            if (args.size() > 2 && args[2]->kind == Node::Kind::Literal)
                a.flags = args[2]->literal.toInt();
        }
        // Band names passed as arguments are no variables.
        if (!a.bandName.isEmpty() && !names_.empty() && names_.back() == a.bandName)
            names_.pop_back();
        // The arguments stay with the node: an aggregate inside one of them is in aggregates_.
        n->args = std::move(args);
        // The pointer stays valid as long as the tree does, since the node owns the Aggregate on
        // the heap. Arguments are parsed first, so an inner aggregate is listed before the one
        // around it.
        aggregates_.push_back(&a);
        return n;
    }

    Lexer lexer_;
    Token tok_;
    std::vector<Aggregate*>& aggregates_;
    std::vector<QString>& names_;
    int depth_ = 0;
    int parts_ = 0;
};

// --- evaluation -----------------------------------------------------------------------------

// One operator of a chain on the value so far and the next operand (and/or are not here:
// they skip their right operand).
QVariant Apply(const Evaluation& ev, Op op, const QVariant& a, const QVariant& b) {
    switch (op) {
    case Op::Add:
        // One text operand is enough to make + join instead of add. The combined length is checked
        // before the joined text is built.
        if (ValueIsText(a) || ValueIsText(b)) {
            const QString left = ev.text(a), right = ev.text(b);
            if (left.size() + right.size() > limits::kTextChars) RefuseLongText();
            return left + right;
        }
        return NumberResult(ev.number(a) + ev.number(b), IsWhole(a) && IsWhole(b));
    case Op::Sub: return NumberResult(ev.number(a) - ev.number(b), IsWhole(a) && IsWhole(b));
    case Op::Mul: return NumberResult(ev.number(a) * ev.number(b), IsWhole(a) && IsWhole(b));
    // The quotient is a double even when it comes out even, so 6 / 3 no longer counts as whole to
    // IsWhole.
    case Op::Div: {
        const double d = ev.number(b);
        if (d == 0)
            Fail("division by zero");
        return ev.number(a) / d;
    }
    case Op::IntDiv:
    case Op::Mod: {
        // Both operands lose their fraction before dividing: 7.9 div 2 is 7 / 2 = 3, and a divisor
        // of 0.5 becomes 0 and fails. The sign follows C++, so -7 div 2 is -3 and -7 mod 2 is -1.
        const qlonglong x = WholeNumber(ev.number(a)), y = WholeNumber(ev.number(b));
        if (y == 0)
            Fail("division by zero");
        return op == Op::IntDiv ? x / y : x % y;
    }
    case Op::Xor: return ev.truth(a) != ev.truth(b);
    case Op::Eq: return ev.compare(a, b) == 0;
    case Op::Ne: return ev.compare(a, b) != 0;
    case Op::Lt: return ev.compare(a, b) < 0;
    case Op::Gt: return ev.compare(a, b) > 0;
    case Op::Le: return ev.compare(a, b) <= 0;
    case Op::Ge: return ev.compare(a, b) >= 0;
    default: Fail("operator");
    }
}

QVariant Call(const Evaluation& ev, const Node& n) {
    if (!n.function)
        Fail("unknown function");
    // The functions read their arguments by index without checking, so the count has to match
    // exactly before the call.
    if (n.args.size() != static_cast<std::size_t>(n.function->arguments))
        Fail("wrong argument count");
    const QVariant v = n.function->call(CallArguments(ev, n.args));
    if (v.typeId() == QMetaType::QString)
        ev.checked(v.toString());
    return v;
}

}  // namespace

// Gives the function table's file the same exception as Fail, which is local to this file.
void FailExpression(const char* what) { throw ExpressionError(what); }

// Every text an evaluation reads or makes is charged by its length; a text made longer than
// the limit is refused before anything is built on it.
void RefuseLongText() { limits::Refuse("текст длиннее " + limits::Number(limits::kTextChars) + " знаков"); }

// Drops the fraction toward zero. The bound lies inside the 64-bit range, as the cast is undefined
// beyond it; it also keeps the lowest 64-bit value out, whose division by -1 would overflow.
qlonglong WholeNumber(double d) {
    if (!std::isfinite(d) || std::fabs(d) >= 9e18)
        Fail("number out of range");
    return static_cast<qlonglong>(d);
}

// Arithmetic runs in doubles, and this restores an integer when the operands were whole. Doubles
// hold every integer exactly up to 2^53, about 9.007e15, so the limit stays just below; larger
// values, infinity and NaN remain doubles.
QVariant NumberResult(double d, bool whole) {
    if (whole && std::fabs(d) < 9e15)
        return QVariant(static_cast<qlonglong>(d));
    return QVariant(d);
}

// Goes by the stored type, not the value: a double holding 2.0 is not whole.
bool IsWhole(const QVariant& v) {
    const int t = v.typeId();
    return t == QMetaType::LongLong || t == QMetaType::Int || t == QMetaType::Bool;
}

// Returns its own argument, so the result lives no longer than what was passed in. Without a
// budget only the length limit applies.
const QString& Evaluation::checked(const QString& s) const {
    if (s.size() > limits::kTextChars) RefuseLongText();
    if (budget_)
        budget_->chargeText(s.size());
    return s;
}

QString Evaluation::text(const QVariant& v) const { return checked(ValueText(v, format_)); }

// Null counts as 0, while a text that is no number throws. Text is charged before it is converted.
double Evaluation::number(const QVariant& v) const {
    if (!v.isValid() || v.isNull())
        return 0;
    if (budget_ && ValueIsText(v))
        budget_->chargeText(v.toString().size());
    double d = 0;
    if (!ValueNumber(v, d))
        Fail("not a number");
    return d;
}

// The words True and False are recognised in any case and an empty text is false. Other text must
// be a number: '2' is true and 'abc' throws "not a number".
bool Evaluation::truth(const QVariant& v) const {
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (ValueIsText(v)) {
        const QString s = v.toString();
        if (s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return true;
        if (s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 || s.isEmpty())
            return false;
    }
    return number(v) != 0;
}

int Evaluation::compare(const QVariant& a, const QVariant& b) const {
    const bool aNull = !a.isValid() || a.isNull(), bNull = !b.isValid() || b.isNull();
    if (aNull || bNull) {
        if (aNull && bNull)
            return 0;
        // Null compares as the empty text or zero.
        const QVariant& other = aNull ? b : a;
        // The sign is that of the non-null side's order against null. Null against 'x' gives -1;
        // null against -5 gives 1, because zero is greater.
        const int sign = aNull ? -1 : 1;
        if (ValueIsText(other))
            return other.toString().isEmpty() ? 0 : sign;
        const double d = number(other);
        return d == 0 ? 0 : (d > 0 ? sign : -sign);
    }
    // Two texts compare by character code, with case mattering, even if both look like numbers:
    // '10' comes before '9'. Numeric comparison below needs at least one side that is not text.
    if (ValueIsText(a) && ValueIsText(b))
        return QString::compare(checked(a.toString()), checked(b.toString()));
    double x = 0, y = 0;
    if (ValueNumber(a, x) && ValueNumber(b, y))
        return x < y ? -1 : (x > y ? 1 : 0);
    return QString::compare(text(a), text(b));
}

QVariant Evaluation::evaluate(const Node& n) const {
    charge(1);
    switch (n.kind) {
    case Node::Kind::Literal: return n.literal;
    case Node::Kind::Field: {
        QVariant v;
        if (!context_.field(n.fieldRef, v))
            Fail("unknown field");
        return v;
    }
    case Node::Kind::Name: {
        QVariant v;
        if (!context_.variable(n.name, v))
            Fail("unknown name");
        return v;
    }
    case Node::Kind::Call: return Call(*this, n);
    // Reads the accumulated result; the aggregate's argument is not evaluated here.
    case Node::Kind::Aggregate: return AggregateValue(*n.aggregate);
    case Node::Kind::Unary: {
        const QVariant v = evaluate(*n.args[0]);
        if (n.op == Op::Not)
            return !truth(v);
        return NumberResult(-number(v), IsWhole(v));
    }
    case Node::Kind::Chain: {
        QVariant value = evaluate(*n.args[0]);
        for (std::size_t i = 0; i < n.ops.size(); ++i) {
            const Node& next = *n.args[i + 1];
            // The right operand is evaluated only if the left one leaves the answer open. With n =
            // 0, `(n <> 0) and (10 / n > 1)` is false without ever dividing. The result is a
            // boolean and the rest of the chain continues from it.
            if (n.ops[i] == Op::And)
                value = truth(value) && truth(evaluate(next));
            else if (n.ops[i] == Op::Or)
                value = truth(value) || truth(evaluate(next));
            else
                value = Apply(*this, n.ops[i], value, evaluate(next));
        }
        return value;
    }
    }
    Fail("node");
}

Expression::Expression() = default;
Expression::~Expression() = default;
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;

QVariant Expression::evaluate(ExpressionContext& context) const {
    if (!root_)
        Fail("empty expression");
    return Evaluation(context).evaluate(*root_);
}

// Knows just the plain names: a field's alias or a called function such as Date() is not found,
// and neither is a band name taken off the list in aggregate().
bool Expression::mentions(const QString& name) const {
    for (const QString& n : names_)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

Expression ParseExpression(const QString& text) {
    Expression e;
    if (text.trimmed().isEmpty())
        Fail("empty expression");
    if (text.size() > limits::kTextChars)
        limits::Refuse("выражение длиннее " + limits::Number(limits::kTextChars) + " знаков");
    // The parser writes straight into the lists of e. If it throws, e is destroyed with them, so
    // the caller gets a complete expression or none.
    Parser parser(text, e.aggregates_, e.names_);
    e.root_ = parser.parseAll();
    e.parts_ = parser.parts();
    return e;
}

QVariant AggregateValue(const Aggregate& a) {
    if (a.function == QLatin1String("COUNT"))
        return a.count;
    if (a.function == QLatin1String("SUM"))
        return a.sum;
    // With no values there is no minimum, maximum or average, so the result is null; this also
    // keeps the division below from meeting zero.
    if (a.count == 0)
        return QVariant();
    if (a.function == QLatin1String("MIN"))
        return a.min;
    if (a.function == QLatin1String("MAX"))
        return a.max;
    return a.sum / static_cast<double>(a.count);  // AVG
}

void AggregateFeed(Aggregate& a, ExpressionContext& context) {
    if (!a.argument) {
        ++a.count;
        return;
    }
    const Evaluation ev(context);
    const QVariant v = ev.evaluate(*a.argument);
    // Nulls are left out of the count too: 10, null, 20 gives a sum of 30 over 2 values and an
    // average of 15.
    if (!v.isValid() || v.isNull())
        return;
    // Converted before anything is stored, so a value that is no number throws and leaves the
    // totals as they were.
    const double d = ev.number(v);
    a.sum += d;
    // The first value replaces the 0 left by reset(); otherwise the minimum of 5 and 8 would be 0.
    // Both tests rely on count being raised last.
    a.min = a.count == 0 ? d : std::min(a.min, d);
    a.max = a.count == 0 ? d : std::max(a.max, d);
    ++a.count;
}

}  // namespace report

/*
 * Turns script text into a syntax tree by recursive descent: the whole text is split into tokens
 * first, then one method for each grammar rule consumes tokens and returns the node it built. The
 * methods share a single cursor, so each must leave it on the first token it did not use, which
 * its caller then tests. Only the form is checked here; names, types and assignability stay
 * unresolved in the tree. The first error throws CompileFailure with a position, and nothing here
 * catches it, so there is no partial result. The two free functions at the end are the entry
 * points, one for a full script and one for a single routine heading.
 */
#include "platform/script/ScriptParser.h"

namespace kest::script::detail {

namespace {

// Serves one text and one parse: the cursor is never set back, so a second call to either public
// method would go on from where the first stopped.
class Parser
{
public:
    explicit Parser(const QString &source) : m_tokens(tokenize(source)) {}

    // Program := [ 'program' Ident ';' ] { Declaration } Compound [ '.' ]
    NodePtr parseProgram()
    {
        // The kids of the program are its declarations in source order, followed by the main block
        // as the last one.
        auto program = make(Syn::Program, peek());
        if (at(Tok::KwProgram)) {
            next();
            // The program's name must be present but is dropped; the tree does not keep it.
            expectIdentifier();
            expect(Tok::Semicolon);
        }
        // 'type' is let into the loop only so that parseDeclaration can refuse it with its own
        // message, instead of a bare "'begin' expected" here.
        while (at(Tok::KwVar) || at(Tok::KwConst) || at(Tok::KwProcedure) || at(Tok::KwFunction)
               || at(Tok::KwType)) {
            parseDeclaration(*program, true);
        }
        if (!at(Tok::KwBegin))
            failExpected(QStringLiteral("'begin'"));
        program->kids.push_back(parseCompound());
        // The final point is optional; text after it is ignored, as Pascal does.
        if (at(Tok::Dot))
            return program;
        // Without a final point the text has to end right here, so stray text after the last 'end'
        // is an error only in that case.
        if (!at(Tok::End))
            failExpected(QStringLiteral("'.'"));
        return program;
    }

    // HostHeading := ( 'procedure' | 'function' ) Heading [ ';' ] End
    NodePtr parseHostHeading()
    {
        // This has to be tested first, because parseHeadingOnly takes its first token unseen and
        // treats whatever is not 'function' as a procedure.
        if (!at(Tok::KwProcedure) && !at(Tok::KwFunction))
            failExpected(QStringLiteral("'procedure' or 'function'"));
        NodePtr routine = parseHeadingOnly(false);
        if (at(Tok::Semicolon))
            next();
        // One semicolon is accepted after the heading and nothing more, so a heading followed by a
        // body or by a second heading is refused.
        if (!at(Tok::End))
            failExpected(describe(Tok::End));
        return routine;
    }

private:
    // Not changed after construction. Methods keep references to tokens while they read on, and
    // those would dangle if the vector grew.
    std::vector<Token> m_tokens;
    // Index of the current token; next() never moves it beyond the last one.
    size_t m_pos = 0;
    // Number of DepthGuard objects alive, counted over statements, expressions and factors
    // together.
    int m_depth = 0;

    // Bounds the recursion, so that deeply nested text ends in a compile error and not in a stack
    // overflow. The limit counts guarded calls, not brackets: one pair of parentheses passes
    // through parseFactor and parseExpression and so costs two. In "x := (1)" the literal is read
    // at depth 5: statement, expression, factor, expression, factor.
    struct DepthGuard
    {
        Parser &p;
        explicit DepthGuard(Parser &parser) : p(parser)
        {
            if (++p.m_depth > kMaxNesting)
                p.fail(p.peek(), QStringLiteral("Nesting too deep"));
        }
        ~DepthGuard() { --p.m_depth; }
    };

    const Token &peek(size_t ahead = 0) const
    {
        // Looking past the end yields the last token again: with 4 tokens and m_pos at 3, peek(1)
        // reads index min(4, 3) = 3. The list must hold at least one token, since size() - 1 would
        // wrap around on an empty one.
        const size_t i = std::min(m_pos + ahead, m_tokens.size() - 1);
        return m_tokens[i];
    }
    bool at(Tok kind) const { return peek().kind == kind; }
    const Token &next()
    {
        // Returns the token being consumed, not the one after it, which is why make(kind, next())
        // gives a node the position of its own keyword. On the last token the cursor stays put, so
        // a loop has to stop on a token kind and cannot count on running out.
        const Token &t = peek();
        if (m_pos < m_tokens.size() - 1)
            ++m_pos;
        return t;
    }

    static NodePtr make(Syn kind, const Token &t) { return std::make_unique<Node>(kind, t.line, t.column); }

    // Being noreturn lets parseStatement and parseFactor end a switch with an error and no return
    // value.
    [[noreturn]] void fail(const Token &t, const QString &message)
    {
        throw CompileFailure{t.line, t.column, message};
    }
    [[noreturn]] void failExpected(const QString &what)
    {
        // At the end of the text there is no token worth naming, so the message says that the text
        // ended too early.
        if (at(Tok::End))
            fail(peek(), QStringLiteral("Unexpected end of file: %1 expected").arg(what));
        fail(peek(), QStringLiteral("%1 expected but %2 found").arg(what, describe(peek())));
    }
    const Token &expect(Tok kind)
    {
        if (!at(kind))
            failExpected(describe(kind));
        return next();
    }
    const Token &expectIdentifier()
    {
        if (!at(Tok::Identifier))
            failExpected(QStringLiteral("Identifier"));
        return next();
    }
    // For words that are not reserved: they arrive as plain identifiers and have a meaning only
    // where a rule asks for them, so scripts can still use them as names elsewhere. The comparison
    // uses the token's lower form, so the word passed in must be lower-case.
    bool isDirective(const char *word) const
    {
        return at(Tok::Identifier) && peek().lower == QLatin1String(word);
    }

    // Declaration := VarSection | ConstSection | RoutineDecl
    // VarSection := 'var' VarDecl { VarDecl }
    // ConstSection := 'const' ConstDecl { ConstDecl }
    void parseDeclaration(Node &owner, bool allowRoutines)
    {
        if (at(Tok::KwType))
            fail(peek(), QStringLiteral("Type declarations are not supported"));
        if (at(Tok::KwVar)) {
            next();
            // One keyword opens a section of one or more declarations, and the section runs on for
            // as long as an identifier follows. "var begin" therefore fails with "Identifier
            // expected".
            do {
                owner.kids.push_back(parseVarDecl());
            } while (at(Tok::Identifier));
        } else if (at(Tok::KwConst)) {
            next();
            do {
                owner.kids.push_back(parseConstDecl());
            } while (at(Tok::Identifier));
        } else if (allowRoutines) {
            owner.kids.push_back(parseRoutine());
        } else {
            // Reached when parseRoutine meets a routine keyword among its local declarations.
            fail(peek(), QStringLiteral("Nested routines are not supported"));
        }
    }

    // IdentList := Ident { ',' Ident }
    void parseIdentList(std::vector<NameAt> &names)
    {
        do {
            const Token &t = expectIdentifier();
            // Each name keeps its own position, because the node that owns the list only has that
            // of its first token. Repeated names are not detected here.
            names.push_back({t.text, t.lower, t.line, t.column});
            if (!at(Tok::Comma))
                break;
            next();
        } while (true);
    }

    // VarDecl := IdentList ':' TypeRef [ '=' Expr ] ';'
    NodePtr parseVarDecl()
    {
        // "var a, b: Integer = 5;" gives a single node with two names, one type and one initial
        // value that belongs to both.
        auto decl = make(Syn::VarDecl, peek());
        parseIdentList(decl->names);
        expect(Tok::Colon);
        decl->type = parseTypeRef(false);
        if (at(Tok::Eq)) {
            next();
            decl->init = parseExpression();
        }
        expect(Tok::Semicolon);
        return decl;
    }

    // ConstDecl := Ident [ ':' TypeRef ] '=' Expr ';'
    NodePtr parseConstDecl()
    {
        const Token &t = expectIdentifier();
        auto decl = make(Syn::ConstDecl, t);
        decl->name = t.text;
        decl->lower = t.lower;
        if (at(Tok::Colon)) {
            next();
            decl->type = parseTypeRef(false);
        }
        expect(Tok::Eq);
        decl->init = parseExpression();
        expect(Tok::Semicolon);
        return decl;
    }

    // TypeRef := Ident | 'string' | 'array' 'of' 'const'
    NodePtr parseTypeRef(bool allowConstArray)
    {
        auto ref = make(Syn::TypeRef, peek());
        if (at(Tok::KwString)) {
            next();
            ref->name = QStringLiteral("string");
        } else if (at(Tok::KwArray)) {
            // Only parameters of host headings may have this type; parseHeadingOnly passes the
            // permission on, and variables, constants and results never get it.
            if (!allowConstArray)
                fail(peek(), QStringLiteral("Array types are not supported"));
            next();
            expect(Tok::KwOf);
            expect(Tok::KwConst);
            ref->name = QStringLiteral("array of const");
        } else {
            // Any identifier passes as a type name; whether the type exists is not decided here.
            ref->name = expectIdentifier().text;
        }
        ref->lower = asciiLower(ref->name);
        return ref;
    }

    // Heading := ( 'procedure' | 'function' ) Ident [ FormalParams ] [ ':' TypeRef ]
    // FormalParams := '(' [ ParamGroup { ';' ParamGroup } ] ')'
    NodePtr parseHeadingOnly(bool inScript)
    {
        const bool isFunction = at(Tok::KwFunction);
        const Token &kw = next();
        const Token &nameTok = expectIdentifier();
        auto routine = make(Syn::Routine, kw);
        routine->flag = isFunction;
        routine->name = nameTok.text;
        routine->lower = nameTok.lower;
        // The node was made at the keyword; from here on it points at the routine's name, so
        // messages about the routine land there.
        routine->line = nameTok.line;
        routine->column = nameTok.column;
        if (at(Tok::LParen)) {
            next();
            // Empty parentheses are allowed, but a semicolon must be followed by another group:
            // "(a: Integer;)" fails at the closing parenthesis.
            if (!at(Tok::RParen)) {
                for (;;) {
                    routine->kids.push_back(parseParamGroup(!inScript));
                    if (!at(Tok::Semicolon))
                        break;
                    next();
                }
            }
            expect(Tok::RParen);
        }
        // A script function may leave out its result type, in which case type stays null and later
        // stages must cope with that; a host heading must state it. A colon after a procedure is
        // not consumed, so the caller reports it as an unexpected token.
        if (isFunction) {
            if (at(Tok::Colon)) {
                next();
                routine->type = parseTypeRef(false);
            } else if (!inScript) {
                failExpected(QStringLiteral("':'"));
            }
        }
        return routine;
    }

    // ParamGroup := [ 'var' | 'const' | 'out' ] IdentList ':' TypeRef
    NodePtr parseParamGroup(bool allowConstArray)
    {
        auto group = make(Syn::ParamGroup, peek());
        if (at(Tok::KwVar)) {
            next();
            group->mode = ParamMode::Var;
        } else if (at(Tok::KwConst)) {
            next();
            group->mode = ParamMode::Const;
        } else if (isDirective("out") && peek(1).kind == Tok::Identifier) {
            // "out" counts as a mode only when a name follows it. In "out x: Integer" it is the
            // mode, while in "out: Integer" or "out, b: Integer" it is the name of a parameter.
            next();
            group->mode = ParamMode::Out;
        }
        parseIdentList(group->names);
        expect(Tok::Colon);
        group->type = parseTypeRef(allowConstArray);
        return group;
    }

    // RoutineDecl := Heading ';' ( 'forward' ';' | { VarSection | ConstSection } Compound ';' )
    NodePtr parseRoutine()
    {
        NodePtr routine = parseHeadingOnly(true);
        expect(Tok::Semicolon);
        // No ambiguity arises with a name, since the only other things that can follow a heading
        // start with a keyword. A forward routine is returned with no body.
        if (isDirective("forward")) {
            next();
            expect(Tok::Semicolon);
            routine->forward = true;
            return routine;
        }
        // Routine and type keywords are included so that parseDeclaration can say why they are
        // refused.
        while (at(Tok::KwVar) || at(Tok::KwConst) || at(Tok::KwProcedure) || at(Tok::KwFunction)
               || at(Tok::KwType)) {
            parseDeclaration(*routine, false);
        }
        if (!at(Tok::KwBegin))
            failExpected(QStringLiteral("'begin'"));
        routine->body = parseCompound();
        expect(Tok::Semicolon);
        return routine;
    }

    // Compound := 'begin' StatementList 'end'
    NodePtr parseCompound()
    {
        auto block = make(Syn::Compound, expect(Tok::KwBegin));
        parseStatementList(*block, false);
        expect(Tok::KwEnd);
        return block;
    }

    // Tokens that close a statement list without belonging to it. They are left for the caller,
    // which checks that the right one came; the end of the text is included so that the caller can
    // report its missing closing keyword.
    static bool endsList(Tok kind)
    {
        return kind == Tok::KwEnd || kind == Tok::KwUntil || kind == Tok::KwExcept
               || kind == Tok::KwFinally || kind == Tok::KwElse || kind == Tok::End;
    }

    // Must match the cases of parseStatement that build a node. 'string' is among them because a
    // designator may begin with that keyword.
    static bool startsStatement(Tok kind)
    {
        switch (kind) {
        case Tok::Identifier: case Tok::KwBegin: case Tok::KwIf: case Tok::KwCase:
        case Tok::KwFor: case Tok::KwWhile: case Tok::KwRepeat: case Tok::KwTry:
        case Tok::KwRaise: case Tok::KwString:
            return true;
        default:
            return false;
        }
    }

    // StatementList := Statement { ';' Statement }
    void parseStatementList(Node &owner, bool elseEndsList)
    {
        for (;;) {
            NodePtr s = parseStatement();
            // Empty statements come back as null and leave no trace: "begin ;; end" gives a block
            // without kids.
            if (s)
                owner.kids.push_back(std::move(s));
            if (at(Tok::Semicolon)) {
                next();
                // Caught here to give a precise message for "if a then b; else c": the semicolon
                // has already ended the if, so the 'else' has nothing to attach to. In a case
                // statement or after exception handlers the same sequence is legal, and parseCase
                // and parseTry consume that semicolon themselves.
                if (at(Tok::KwElse) && !elseEndsList)
                    fail(peek(), QStringLiteral("';' not allowed before 'else'"));
                continue;
            }
            // A new statement without a separator, as in "x := 1 y := 2", is reported at the
            // second statement, where the semicolon is missing.
            if (startsStatement(peek().kind))
                failExpected(QStringLiteral("';'"));
            if (!endsList(peek().kind))
                failExpected(QStringLiteral("';'"));
            return;
        }
    }

    // Statement := [ Simple | Compound | If | Case | For | While | Repeat | Try | Raise ]
    NodePtr parseStatement()
    {
        DepthGuard guard(*this);
        switch (peek().kind) {
        case Tok::KwBegin: return parseCompound();
        case Tok::KwIf: return parseIf();
        case Tok::KwCase: return parseCase();
        case Tok::KwFor: return parseFor();
        case Tok::KwWhile: return parseWhile();
        case Tok::KwRepeat: return parseRepeat();
        case Tok::KwTry: return parseTry();
        case Tok::KwRaise: return parseRaise();
        case Tok::Identifier:
        case Tok::KwString: return parseSimple();
        // The semicolon stays unread, because parseStatementList and the other callers use it to
        // see that the statement is over.
        case Tok::Semicolon:
            return nullptr;
        default:
            if (endsList(peek().kind))
                return nullptr;
            failExpected(QStringLiteral("Statement"));
        }
    }

    // Simple := Designator [ ':=' Expr ]
    NodePtr parseSimple()
    {
        const Token &start = peek();
        // The target is read before it is known whether an assignment follows. "f(x) := 1" is thus
        // accepted here, and refusing it is left to whoever reads the tree.
        NodePtr target = parseDesignator();
        if (at(Tok::Assign)) {
            // An assignment is positioned at its ':=', whereas a call statement is positioned at
            // its first token.
            auto assign = make(Syn::Assign, peek());
            next();
            assign->kids.push_back(std::move(target));
            assign->kids.push_back(parseExpression());
            return assign;
        }
        // Without this test "x = 5" would be taken as a call of x, followed by a misleading
        // complaint about a missing semicolon.
        if (at(Tok::Eq))
            fail(peek(), QStringLiteral("':=' expected but '=' found"));
        auto call = make(Syn::CallStmt, start);
        call->kids.push_back(std::move(target));
        return call;
    }

    // If := 'if' Expr 'then' Statement [ 'else' Statement ]
    // A chain of "else if" is read in a loop: it is no deeper than its first "if".
    NodePtr parseIf()
    {
        NodePtr first = parseIfHead();
        // The node to which the next 'else' belongs. The raw pointer stays valid when the owning
        // pointer moves into the parent's kids, since the node itself does not move.
        Node *last = first.get();
        while (at(Tok::KwElse)) {
            next();
            if (!at(Tok::KwIf)) {
                last->kids.push_back(orEmpty(parseStatement()));
                break;
            }
            NodePtr nextIf = parseIfHead();
            Node *raw = nextIf.get();
            last->kids.push_back(std::move(nextIf));
            last = raw;
        }
        return first;
    }

    // IfHead := 'if' Expr 'then' Statement
    NodePtr parseIfHead()
    {
        // Kids are the condition, the then part and, added by parseIf, an optional else part. The
        // then part is parsed completely first, so in "if a then if b then x else y" the inner if
        // takes the 'else'.
        auto node = make(Syn::If, next());
        node->kids.push_back(parseExpression());
        expect(Tok::KwThen);
        node->kids.push_back(orEmpty(parseStatement()));
        return node;
    }

    // For places where the parent needs a statement at a fixed position, such as the then part of
    // an if; a missing one becomes an Empty node, so readers of the tree meet no null.
    NodePtr orEmpty(NodePtr statement)
    {
        if (statement)
            return statement;
        return make(Syn::Empty, peek());
    }

    // Case := 'case' Expr 'of' CaseItem { ';' CaseItem } [ ';' ] [ 'else' StatementList ] 'end'
    // CaseItem := CaseLabel { ',' CaseLabel } ':' Statement
    // CaseLabel := Expr [ '..' Expr ]
    NodePtr parseCase()
    {
        auto node = make(Syn::Case, next());
        node->kids.push_back(parseExpression());
        expect(Tok::KwOf);
        // Kids are the selector, the items and then an optional CaseElse. A case without items
        // passes.
        while (!at(Tok::KwElse) && !at(Tok::KwEnd)) {
            auto item = make(Syn::CaseItem, peek());
            for (;;) {
                NodePtr label = parseExpression();
                if (at(Tok::DotDot)) {
                    next();
                    // The first token of the low bound is already behind the cursor, so the
                    // position is copied from its node, and this must happen before that node is
                    // moved away. Whether low exceeds high is not checked.
                    auto range = std::make_unique<Node>(Syn::Range, label->line, label->column);
                    range->kids.push_back(std::move(label));
                    range->kids.push_back(parseExpression());
                    label = std::move(range);
                }
                item->kids.push_back(std::move(label));
                if (!at(Tok::Comma))
                    break;
                next();
            }
            expect(Tok::Colon);
            // In "1: if c then a else b" the if takes the 'else'. With a semicolon before it the
            // if is finished, and the 'else' belongs to the case.
            item->body = orEmpty(parseStatement());
            node->kids.push_back(std::move(item));
            if (!at(Tok::Semicolon))
                break;
            next();
        }
        if (at(Tok::KwElse)) {
            auto otherwise = make(Syn::CaseElse, next());
            parseStatementList(*otherwise, false);
            node->kids.push_back(std::move(otherwise));
        }
        expect(Tok::KwEnd);
        return node;
    }

    // For := 'for' Ident ':=' Expr ( 'to' | 'downto' ) Expr 'do' Statement
    NodePtr parseFor()
    {
        auto node = make(Syn::For, next());
        const Token &var = expectIdentifier();
        // Only a plain name can be a loop variable; "a.b" or "a[1]" fails because ':=' must follow
        // at once. Kids are the variable, the start and the end value, while op tells 'to' from
        // 'downto'.
        auto ident = make(Syn::Ident, var);
        ident->name = var.text;
        ident->lower = var.lower;
        node->kids.push_back(std::move(ident));
        expect(Tok::Assign);
        node->kids.push_back(parseExpression());
        if (at(Tok::KwTo) || at(Tok::KwDownto))
            node->op = next().kind;
        else
            failExpected(QStringLiteral("'to' or 'downto'"));
        node->kids.push_back(parseExpression());
        expect(Tok::KwDo);
        node->body = orEmpty(parseStatement());
        return node;
    }

    // While := 'while' Expr 'do' Statement
    NodePtr parseWhile()
    {
        auto node = make(Syn::While, next());
        node->kids.push_back(parseExpression());
        expect(Tok::KwDo);
        node->body = orEmpty(parseStatement());
        return node;
    }

    // Repeat := 'repeat' StatementList 'until' Expr
    NodePtr parseRepeat()
    {
        auto node = make(Syn::Repeat, next());
        // The statements are wrapped in a block so that body is a single node, as in the other
        // loops; the only kid is the condition.
        auto block = make(Syn::Compound, peek());
        parseStatementList(*block, false);
        expect(Tok::KwUntil);
        node->body = std::move(block);
        node->kids.push_back(parseExpression());
        return node;
    }

    // Try := 'try' StatementList ( 'except' ExceptPart | 'finally' StatementList ) 'end'
    // ExceptPart := Handler { ';' Handler } [ ';' ] [ 'else' StatementList ] | StatementList
    // Handler := 'on' [ Ident ':' ] Ident 'do' Statement
    NodePtr parseTry()
    {
        const Token &kw = next();
        // The protected part is read before it is known which kind of try this is, so the node is
        // made later from the remembered keyword.
        auto body = make(Syn::Compound, peek());
        parseStatementList(*body, false);
        if (at(Tok::KwFinally)) {
            auto node = make(Syn::TryFinally, kw);
            next();
            auto after = make(Syn::Compound, peek());
            parseStatementList(*after, false);
            expect(Tok::KwEnd);
            node->kids.push_back(std::move(body));
            node->kids.push_back(std::move(after));
            return node;
        }
        if (!at(Tok::KwExcept))
            failExpected(QStringLiteral("'except' or 'finally'"));
        next();
        auto node = make(Syn::TryExcept, kw);
        node->kids.push_back(std::move(body));
        // An except part that begins with the word "on" is always read as handlers, even if the
        // script has a variable of that name.
        if (isDirective("on")) {
            while (isDirective("on")) {
                auto handler = make(Syn::Handler, next());
                // Only the colon tells what this identifier was: in "on E: EConvertError do" it is
                // the variable, in "on EConvertError do" it is the class and the handler's name
                // stays unset.
                const Token &first = expectIdentifier();
                if (at(Tok::Colon)) {
                    next();
                    handler->name = first.text;
                    handler->lower = first.lower;
                    handler->typeName = expectIdentifier().text;
                } else {
                    handler->typeName = first.text;
                }
                expect(Tok::KwDo);
                handler->body = orEmpty(parseStatement());
                node->kids.push_back(std::move(handler));
                if (!at(Tok::Semicolon))
                    break;
                next();
            }
            if (at(Tok::KwElse)) {
                auto otherwise = make(Syn::ExceptElse, next());
                parseStatementList(*otherwise, false);
                node->kids.push_back(std::move(otherwise));
            }
        } else {
            // A plain except part becomes the same node as an else part after handlers, so the
            // kids are in both cases the body, any handlers and at most one ExceptElse.
            auto all = make(Syn::ExceptElse, peek());
            parseStatementList(*all, false);
            node->kids.push_back(std::move(all));
        }
        expect(Tok::KwEnd);
        return node;
    }

    // Raise := 'raise' [ Expr ]
    NodePtr parseRaise()
    {
        auto node = make(Syn::Raise, next());
        // A bare raise has no kids. It may also be followed by a token that ends a list, as in "if
        // a then raise else b".
        if (!at(Tok::Semicolon) && !endsList(peek().kind))
            node->kids.push_back(parseExpression());
        return node;
    }

    static bool isRelational(Tok kind)
    {
        return kind == Tok::Eq || kind == Tok::Ne || kind == Tok::Lt || kind == Tok::Gt
               || kind == Tok::Le || kind == Tok::Ge || kind == Tok::KwIn;
    }

    // Expr := SimpleExpr [ ( '=' | '<>' | '<' | '>' | '<=' | '>=' | 'in' ) SimpleExpr ]
    NodePtr parseExpression()
    {
        DepthGuard guard(*this);
        NodePtr left = parseSimpleExpression();
        // At most one comparison is taken, so "a = b = c" stops at the second '=' and needs
        // parentheses. Since 'and' binds tighter than comparisons, "a > 0 and b > 0" is read as a
        // > (0 and b) and then fails at the second '>'.
        if (isRelational(peek().kind)) {
            auto node = make(Syn::Binary, peek());
            node->op = next().kind;
            node->kids.push_back(std::move(left));
            node->kids.push_back(parseSimpleExpression());
            return node;
        }
        return left;
    }

    // SimpleExpr := Term { ( '+' | '-' | 'or' | 'xor' ) Term }
    NodePtr parseSimpleExpression()
    {
        NodePtr left = parseTerm();
        // The loop makes operators of equal rank group to the left: "10 - 3 - 2" becomes (10 - 3)
        // - 2 = 5, not 10 - (3 - 2) = 9.
        while (at(Tok::Plus) || at(Tok::Minus) || at(Tok::KwOr) || at(Tok::KwXor)) {
            auto node = make(Syn::Binary, peek());
            node->op = next().kind;
            node->kids.push_back(std::move(left));
            node->kids.push_back(parseTerm());
            left = std::move(node);
        }
        return left;
    }

    // Term := Factor { ( '*' | '/' | 'div' | 'mod' | 'and' | 'shl' | 'shr' ) Factor }
    NodePtr parseTerm()
    {
        NodePtr left = parseFactor();
        // Grouping to the left matters here too: "8 div 2 * 4" is (8 div 2) * 4 = 16.
        while (at(Tok::Star) || at(Tok::Slash) || at(Tok::KwDiv) || at(Tok::KwMod)
               || at(Tok::KwAnd) || at(Tok::KwShl) || at(Tok::KwShr)) {
            auto node = make(Syn::Binary, peek());
            node->op = next().kind;
            node->kids.push_back(std::move(left));
            node->kids.push_back(parseFactor());
            left = std::move(node);
        }
        return left;
    }

    // Factor := Number | String | '(' Expr ')' | ( 'not' | '+' | '-' ) Factor | SetCons | Designator
    NodePtr parseFactor()
    {
        DepthGuard guard(*this);
        const Token &t = peek();
        switch (t.kind) {
        case Tok::Integer: {
            auto node = make(Syn::IntLit, next());
            node->integer = t.integer;
            return node;
        }
        case Tok::Real: {
            auto node = make(Syn::RealLit, next());
            node->real = t.real;
            return node;
        }
        case Tok::String: {
            auto node = make(Syn::StrLit, next());
            node->name = t.text;
            return node;
        }
        case Tok::LParen: {
            next();
            // Parentheses leave no node of their own; the shape of the tree alone records the
            // grouping.
            NodePtr inner = parseExpression();
            expect(Tok::RParen);
            return inner;
        }
        case Tok::KwNot:
        case Tok::Plus:
        case Tok::Minus: {
            // The operand is a single factor, so "-a * b" is (-a) * b and "not a = b" is (not a) =
            // b. A negative number stays a Unary node above a literal.
            auto node = make(Syn::Unary, next());
            node->op = t.kind;
            node->kids.push_back(parseFactor());
            return node;
        }
        case Tok::LBracket:
            return parseSetConstructor();
        case Tok::Identifier:
        case Tok::KwString:
            return parseDesignator();
        default:
            failExpected(QStringLiteral("Expression"));
        }
    }

    // SetCons := '[' [ SetElem { ',' SetElem } ] ']'
    // SetElem := Expr [ '..' Expr ]
    NodePtr parseSetConstructor()
    {
        auto node = make(Syn::SetCons, next());
        // "[]" is a valid empty set, but a comma must be followed by another element.
        if (!at(Tok::RBracket)) {
            for (;;) {
                NodePtr element = parseExpression();
                if (at(Tok::DotDot)) {
                    next();
                    auto range = std::make_unique<Node>(Syn::Range, element->line, element->column);
                    range->kids.push_back(std::move(element));
                    range->kids.push_back(parseExpression());
                    element = std::move(range);
                }
                node->kids.push_back(std::move(element));
                if (!at(Tok::Comma))
                    break;
                next();
            }
        }
        expect(Tok::RBracket);
        return node;
    }

    // Designator := Ident { '(' [ Expr { ',' Expr } ] ')' | '[' Expr { ',' Expr } ']' | '.' Ident }
    NodePtr parseDesignator()
    {
        // Taken without a test, so callers must have seen an identifier or 'string' first.
        const Token &t = next();
        auto node = make(Syn::Ident, t);
        node->name = t.kind == Tok::KwString ? QStringLiteral("string") : t.text;
        node->lower = asciiLower(node->name);
        // Each suffix wraps what was read so far and keeps it as its first kid: "a.b(1)[2]"
        // becomes an Index over a Call over a Member over a. Arguments or indexes follow from the
        // second kid on. "f()" is a Call with one kid, while "f" remains a plain Ident.
        for (;;) {
            if (at(Tok::LParen)) {
                auto call = make(Syn::Call, next());
                call->kids.push_back(std::move(node));
                if (!at(Tok::RParen)) {
                    for (;;) {
                        call->kids.push_back(parseExpression());
                        if (!at(Tok::Comma))
                            break;
                        next();
                    }
                }
                expect(Tok::RParen);
                node = std::move(call);
            } else if (at(Tok::LBracket)) {
                auto index = make(Syn::Index, next());
                index->kids.push_back(std::move(node));
                // Unlike a call, an index needs at least one expression, so "a[]" is an error.
                for (;;) {
                    index->kids.push_back(parseExpression());
                    if (!at(Tok::Comma))
                        break;
                    next();
                }
                expect(Tok::RBracket);
                node = std::move(index);
            } else if (at(Tok::Dot) && peek(1).kind == Tok::Identifier) {
                // The point is consumed only when an identifier follows; otherwise it stays for
                // the caller, and a reserved word cannot be a member name.
                next();
                const Token &member = next();
                auto access = make(Syn::Member, member);
                access->name = member.text;
                access->lower = member.lower;
                access->kids.push_back(std::move(node));
                node = std::move(access);
            } else {
                return node;
            }
        }
    }
};

} // namespace

// The tree owns its nodes and copies the names it needs, so it outlives the parser and its tokens.
NodePtr parseProgram(const QString &source)
{
    Parser parser(source);
    return parser.parseProgram();
}

NodePtr parseHeading(const QString &heading)
{
    Parser parser(heading);
    return parser.parseHostHeading();
}

} // namespace kest::script::detail

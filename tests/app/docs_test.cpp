// The documents against the program's own tables. The option table (options.cpp) gives
// --help, the short form; the manual page is the one full reference of options and keys, so it
// must describe exactly the table's options and the key table's keys, and the Markdown pages
// must not hold a second reference of options.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "keyMap.h"
#include "options.h"
#include "temp_dir.h"
#include "text_lines.h"

namespace {

const std::filesystem::path kSource = KF_SOURCE_DIR;
const std::filesystem::path kManPage = kSource / "docs/man/kinectFaces.1.in";

// The text of a roff line as the reader sees it: the font macro's words joined as it joins
// them (the alternating ones without blanks), font changes dropped, "\-" as "-".
std::string roffText(const std::string& line) {
    std::string macro, rest = line;
    if (!line.empty() && line[0] == '.') {
        const std::size_t blank = line.find(' ');
        macro = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
        rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    const bool alternating = macro.size() == 2;
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, inWord = false;
    for (const char c : rest) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    std::string text;
    for (const std::string& w : words)
        text += (text.empty() || alternating ? "" : " ") + w;
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// One .TP entry of a section: its tag as text, and its body as roff source.
struct Entry {
    std::string tag;
    std::string body;
};

std::vector<Entry> sectionEntries(const std::string& page, const std::string& section) {
    const std::vector<std::string> lines = splitLines(page);
    std::vector<Entry> entries;
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH " + section;
        } else if (inside && line == ".TP" && i + 1 < lines.size()) {
            entries.push_back({roffText(lines[++i]), ""});
        } else if (inside && line == ".PP") {
            inside = false; // the section's closing words belong to no entry
        } else if (inside && !entries.empty()) {
            entries.back().body += line + "\n";
        }
    }
    return entries;
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + separator.size();
    }
}

// An option's forms as the manual page writes them in a tag: "-h", "--help", "--near MM".
std::vector<std::string> tableForms(const OptionInfo& o) {
    std::vector<std::string> forms;
    if (o.shortName) forms.push_back(std::string("-") + o.shortName);
    forms.push_back("--" + o.longName + (o.argName.empty() ? "" : " " + o.argName));
    return forms;
}

TEST(ManPage, DescribesTheOptionTableOnceInItsOrder) {
    const std::string page = readFile(kManPage);
    ASSERT_FALSE(page.empty()) << kManPage;
    std::vector<std::string> described, table;
    for (const Entry& e : sectionEntries(page, "OPTIONS"))
        for (const std::string& form : split(e.tag, ", "))
            described.push_back(form);
    for (const OptionInfo& o : optionTable())
        for (const std::string& form : tableForms(o))
            table.push_back(form);
    EXPECT_EQ(described, table);
}

// A default that --help gives is the one the manual page gives in the option's entry.
TEST(ManPage, GivesTheDefaultsTheHelpLinesGive) {
    const std::string page = readFile(kManPage);
    std::vector<Entry> entries = sectionEntries(page, "OPTIONS");
    int defaults = 0;
    for (const OptionInfo& o : optionTable()) {
        const std::string form = tableForms(o).back();
        std::string body;
        for (const Entry& e : entries)
            for (const std::string& f : split(e.tag, ", "))
                if (f == form) body = e.body;
        const std::regex number(R"(default (\d+))");
        for (std::sregex_iterator m(o.help.begin(), o.help.end(), number), end; m != end; ++m) {
            ++defaults;
            EXPECT_TRUE(std::regex_search(
                body, std::regex(R"(\(default [^)]*\b)" + (*m)[1].str() + R"(\b)")))
                << form << ": --help says \"" << m->str() << "\", the manual page:\n"
                << body;
        }
    }
    // The table's help lines do give defaults (the band's ends, the samples): a pattern that
    // found none would compare nothing.
    EXPECT_GT(defaults, 0);
}

// Prose names options too (FILES, KEYS); each one it names is the program's.
TEST(ManPage, NamesOnlyTheProgramsOptions) {
    const std::string page = readFile(kManPage);
    std::vector<std::string> names;
    for (const OptionInfo& o : optionTable())
        names.push_back(o.longName);
    const std::regex option(R"(\\-\\-([a-z](\\-|[a-z])*))");
    for (std::sregex_iterator m(page.begin(), page.end(), option), end; m != end; ++m) {
        const std::string name = roffText((*m)[1].str());
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << "--" << name;
    }
}

// The keys in the order of the key table, as "[ ]" or "Up Down".
std::vector<std::string> keyTable() {
    std::vector<std::string> keys;
    for (const KeyHelp& line : keyHelp())
        keys.push_back(line.keys);
    return keys;
}

TEST(ManPage, DescribesTheKeyTableInItsOrder) {
    std::vector<std::string> described;
    for (const Entry& e : sectionEntries(readFile(kManPage), "KEYS"))
        described.push_back(std::regex_replace(e.tag, std::regex(" and "), " "));
    EXPECT_EQ(described, keyTable());
}

// The README's table of keys is the short list: the key table's keys, in its order.
TEST(Readme, ListsTheKeyTable) {
    std::vector<std::string> listed;
    bool inKeys = false;
    for (const std::string& line : splitLines(readFile(kSource / "README.md"))) {
        if (line.rfind("## ", 0) == 0) inKeys = line == "## Keys in the window";
        std::smatch m;
        if (inKeys && std::regex_search(line, m, std::regex(R"(^\| ([^|]+) \|)")) &&
            m[1] != "key" && m[1].str().rfind("---", 0) != 0) {
            std::string keys = std::regex_replace(m[1].str(), std::regex("[`,]"), "");
            listed.push_back(std::regex_replace(keys, std::regex(" +"), " "));
        }
    }
    EXPECT_EQ(listed, keyTable());
}

// The Markdown pages mention options in their text and commands, but none lists them in a
// table or a list of its own: the manual page is the one place that describes each.
TEST(MarkdownPages, HoldNoSecondReferenceOfOptions) {
    std::vector<std::filesystem::path> pages = {kSource / "README.md"};
    for (const auto& entry : std::filesystem::directory_iterator(kSource / "docs"))
        if (entry.path().extension() == ".md") pages.push_back(entry.path());
    ASSERT_GT(pages.size(), 1u) << "no page in docs/";
    std::vector<std::string> forms;
    for (const OptionInfo& o : optionTable()) {
        forms.push_back("--" + o.longName);
        if (o.shortName) forms.push_back(std::string("-") + o.shortName);
    }
    const std::regex rowStart(R"(^\s*[-*|]\s*`(--?[a-z][a-z-]*))");
    for (const std::filesystem::path& page : pages) {
        int number = 0;
        for (const std::string& line : splitLines(readFile(page))) {
            ++number;
            std::smatch m;
            if (!std::regex_search(line, m, rowStart)) continue;
            const bool isOption = std::find(forms.begin(), forms.end(), m[1]) != forms.end();
            EXPECT_FALSE(isOption)
                << page.filename().string() << ":" << number << " describes " << m[1];
        }
    }
}

} // namespace

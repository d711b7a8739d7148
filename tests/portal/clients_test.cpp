/*
 * Feeds client lists in CSV and JSON to the parser and checks the clients or the error that come
 * out. Good texts are compared by the key of each client, bad ones by the message, which carries
 * the line of the fault. The name handed to the parser serves the messages: JSON rows pass under a
 * .csv name as well, so the form is told from the content. A last test goes through the disk,
 * where the reader takes a path and must give the same kind of result.
 */
#include "portal/clients.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vesmo {
namespace {

// The key depends on the kind of row: "meStesso" for oneself, the delegante's code where the row
// acts through a delegating subject, otherwise the incaricante's code. Characters unfit for a key
// become underscores one by one, so ALTRO-01<&> gives ALTRO-01___.
struct Good {
  const char* what;
  const char* text;
  std::vector<std::string> keys;
};

// Every form the file may take gives the same clients in file order.
TEST(Clienti, FormsThatRead) {
  // The second row joins several hazards: a byte order mark before the header, columns in another
  // order, a comma and doubled quotes inside a quoted cell, and a blank line between records. None
  // of them may shift a cell or add a client.
  const Good cases[] = {
      {"csv ;",
       "tipoutenza;incaricante;opera;delegante;nome\nmeStesso;;;;Studio\nincaricato;01234567890;;;Bianchi\n",
       {"meStesso", "01234567890"}},
      {"csv , CRLF BOM quoted",
       "\xEF\xBB\xBFnome,tipoutenza,incaricante,opera,delegante\r\n\"Rossi, "
       "\"\"Mario\"\"\",delegaDiretta,,,RSSMRA80A01H501U\r\n"
       "\r\nVerdi,incaricato,VRDLGU75B02F205X,incaricoDelega,BNCLRA70C41F205Y\r\n",
       {"RSSMRA80A01H501U", "BNCLRA70C41F205Y"}},
      {"csv few columns, no final newline", "tipoutenza;incaricante\nincaricato;ALTRO-01<&>", {"ALTRO-01___"}},
      {"csv quoted cells trimmed",
       "\" tipoutenza \";\"delegante\"\n\" delegaDiretta\";\" BNCLRA70C41F205Y \"\n",
       {"BNCLRA70C41F205Y"}},
      {"json",
       "[{\"tipoutenza\":\"meStesso\"},\n {\"tipoutenza\":\"incaricato\",\"incaricante\":\"01234567890\","
       "\"opera\":\"incaricoDiretto\",\"nome\":\"x\"}]",
       {"meStesso", "01234567890"}},
  };
  for (const auto& c : cases) {
    auto got = parseClienti(c.text, "c.csv");
    // Fatal, because the loop below dereferences the result.
    ASSERT_TRUE(got) << c.what << ": " << got.error().message();
    std::vector<std::string> keys;
    for (const auto& cl : *got) keys.push_back(cl.key);
    EXPECT_EQ(keys, c.keys) << c.what;
  }
  auto csv = parseClienti("tipoutenza;incaricante;opera;delegante;nome\n\nincaricato;X1;incaricoDelega;D1;\"a\nb\"\n",
                          "c.csv");
  ASSERT_TRUE(csv) << csv.error().message();
  EXPECT_EQ((*csv)[0].line, 3);
  EXPECT_EQ((*csv)[0].nome, "a\nb");
  EXPECT_EQ((*csv)[0].utenza.Opera, "incaricoDelega");
  EXPECT_EQ((*csv)[0].utenza.CfDelegante, "D1");
  // Codes in one form, the composed one, however they were typed.
  auto decomposed = parseClienti(
      "tipoutenza;incaricante\nincaricato;Niccol"
      "o\xCC\x80\n",
      "c.csv");
  ASSERT_TRUE(decomposed) << decomposed.error().message();
  // The input spells the last letter as o followed by the combining grave accent, bytes CC 80. The
  // expected text has the single character ò, bytes C3 B2.
  EXPECT_EQ((*decomposed)[0].utenza.Incaricante, "Niccol\xC3\xB2");
}

// Messages are compared whole, so a change to any wording or to the list of allowed names in the
// parser must be made here as well.
struct Bad {
  const char* what;
  const char* text;
  const char* error;  // the whole message
};

// Each fault names the file and the line it is on.
TEST(Clienti, FaultsNamedByLine) {
  const Bad cases[] = {
      {"unknown column", "tipoutenza;cf\nmeStesso;x\n",
       "file clienti c.csv, riga 1: colonna sconosciuta: \"cf\" (ammesse: tipoutenza, incaricante, opera, delegante, "
       "nome, piva)"},
      {"no kind column", "incaricante\nX\n", "file clienti c.csv, riga 1: manca la colonna tipoutenza"},
      {"VAT number of ten digits", "tipoutenza;piva\nmeStesso;0123456789\n",
       "file clienti c.csv, riga 2: piva non valida: 0123456789 (una partita IVA ha 11 cifre)"},
      {"repeated column", "tipoutenza;nome;nome\nmeStesso;a;b\n", "file clienti c.csv, riga 1: colonna ripetuta: nome"},
      {"cells", "tipoutenza;incaricante\nmeStesso\n",
       "file clienti c.csv, riga 2: 1 campi invece dei 2 dell'intestazione"},
      {"unknown kind", "tipoutenza\nmeStesso\nintermediarioNonDelegato\n",
       "file clienti c.csv, riga 3: tipoutenza non valido: intermediarioNonDelegato (ammessi: meStesso, incaricato, "
       "delegaDiretta)"},
      {"missing kind", "tipoutenza;nome\n;x\n", "file clienti c.csv, riga 2: tipoutenza mancante"},
      {"missing appointer", "tipoutenza;incaricante\nincaricato;\n",
       "file clienti c.csv, riga 2: incaricante mancante per tipoutenza incaricato"},
      {"missing delegating subject", "tipoutenza;delegante\ndelegaDiretta; \n",
       "file clienti c.csv, riga 2: delegante mancante per tipoutenza delegaDiretta"},
      {"role needs delegating subject", "tipoutenza;incaricante;opera\nincaricato;X;incaricoDelega\n",
       "file clienti c.csv, riga 2: delegante mancante per opera incaricoDelega"},
      {"bad role", "tipoutenza;incaricante;opera\nincaricato;X;capo\n",
       "file clienti c.csv, riga 2: opera non valido: capo (ammessi: incaricoDelega = incarico delegato per singolo "
       "soggetto, incaricoDiretto = incarico diretto, incaricoIntermediario = intermediario)"},
      {"field not taken", "tipoutenza;incaricante\nmeStesso;X\n",
       "file clienti c.csv, riga 2: incaricante non previsto per tipoutenza meStesso"},
      {"duplicate row", "tipoutenza;incaricante\nincaricato;X\nmeStesso;\nincaricato;X\n",
       "file clienti c.csv, riga 4: stessa utenza della riga 2"},
      {"same folder", "tipoutenza;incaricante;opera\nincaricato;ab1;incaricoDiretto\nincaricato;AB1;\n",
       "file clienti c.csv, riga 3: stessa cartella cliente (AB1) della riga 2"},
      {"open quote", "tipoutenza;nome\nmeStesso;\"abc\n", "file clienti c.csv, riga 2: virgolette non chiuse"},
      {"header only", "tipoutenza;nome\n", "file clienti c.csv: nessun cliente"},
      {"empty", "", "file clienti c.csv: vuoto"},
      {"json not array", "{\"tipoutenza\":\"meStesso\"}", "file clienti c.csv: atteso un array JSON di oggetti"},
      {"json unknown key", "[\n{\"tipoutenza\":\"meStesso\"},\n\n  {\"tipoutenza\":\"meStesso\",\"cf\":\"x\"}]",
       "file clienti c.csv, riga 4: chiave sconosciuta: \"cf\" (ammesse: tipoutenza, incaricante, opera, delegante, "
       "nome, piva)"},
      {"json not text", "[{\"tipoutenza\":1}]", "file clienti c.csv, riga 1: il valore di tipoutenza non è un testo"},
      {"json not object", "[{\"tipoutenza\":\"meStesso\"}, [\"x,y\"]]",
       "file clienti c.csv, riga 1: atteso un oggetto"},
      {"json duplicate", "[{\"tipoutenza\":\"meStesso\"},\n{\"tipoutenza\":\"meStesso\",\"nome\":\"b\"}]",
       "file clienti c.csv, riga 2: stessa utenza della riga 1"},
      {"quoted code of blanks", "tipoutenza;delegante\ndelegaDiretta;\"  \"\n",
       "file clienti c.csv, riga 2: delegante mancante per tipoutenza delegaDiretta"},
      {"quoted and bare the same", "tipoutenza;delegante\ndelegaDiretta;\" X1 \"\ndelegaDiretta;X1\n",
       "file clienti c.csv, riga 3: stessa utenza della riga 2"},
      {"json and csv trimmed alike",
       "[{\"tipoutenza\":\"delegaDiretta\",\"delegante\":\" X1\"},\n"
       "{\"tipoutenza\":\"delegaDiretta\",\"delegante\":\"X1\"}]",
       "file clienti c.csv, riga 2: stessa utenza della riga 1"},
      {"composed and decomposed the same",
       "tipoutenza;incaricante\nincaricato;Niccol\xC3\xB2\nincaricato;Niccol"
       "o\xCC\x80\n",
       "file clienti c.csv, riga 3: stessa utenza della riga 2"},
      {"CR line ends", "tipoutenza;nome\rmeStesso;a\r",
       "file clienti c.csv, riga 1: riga terminata dal solo carattere CR (a capo dei vecchi Mac): salvare il file con "
       "a capo LF o CRLF"},
      {"CR line ends, quoted", "\"tipoutenza\"\r\"meStesso\"\r",
       "file clienti c.csv, riga 1: riga terminata dal solo carattere CR (a capo dei vecchi Mac): salvare il file con "
       "a capo LF o CRLF"},
      {"json CR line ends", "[{\"tipoutenza\":\"meStesso\"},\r{\"tipoutenza\":\"meStesso\"}]",
       "file clienti c.csv, riga 2: stessa utenza della riga 1"},
  };
  for (const auto& c : cases) {
    auto got = parseClienti(c.text, "c.csv");
    // Fatal, since a result that holds clients has no error to read below.
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message(), c.error) << c.what;
  }
  // One hundred thousand open brackets: a parser that recursed once per bracket could exhaust the
  // stack, so the depth must be refused with an ordinary error.
  auto deep = parseClienti(std::string(100000, '['), "c.json");
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("annidato"), std::string::npos) << deep.error().message();
}

// Read from disk under a name outside ASCII (on Windows too); a missing
// file is named.
TEST(Clienti, FileOnDisk) {
  // The u8 literal builds the path from UTF-8 whatever the narrow encoding of the system is; a
  // plain literal would depend on the code page on Windows.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / u8"clienti-Niccolò";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / u8"clienti dello studio.csv";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is read. Binary mode keeps the CRLF as written; text mode on Windows would turn it
  // into CR CR LF.
  std::ofstream(file, std::ios::binary) << "tipoutenza;delegante\r\ndelegaDiretta;BNCLRA70C41F205Y\r\n";
  // u8string gives char8_t characters, which do not convert to std::string, so the bytes are
  // copied over one by one.
  const auto u8 = file.u8string();
  auto got = readClienti(std::string(u8.begin(), u8.end()));
  // Removed before the checks: a failed ASSERT leaves the function and would leave the folder
  // behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].key, "BNCLRA70C41F205Y");

  const std::string missing = (std::filesystem::temp_directory_path() / "vesmo-nessun-file" / "clienti.csv").string();
  auto none = readClienti(missing);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find(missing), std::string::npos);
  // Besides naming the path, the error must keep its kind, so that a caller can tell a missing
  // file from an unreadable one.
  EXPECT_TRUE(isNotExist(none.error()));
}

}  // namespace
}  // namespace vesmo

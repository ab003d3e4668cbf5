// Every catalog at once, for tests, benchmarks and the test build's page modules: importing this module reads
// all 13 into the page's catalog store. The pages themselves load languages one by one (`catalogStore.ts`).
import da from './catalogs/da.json';
import de from './catalogs/de.json';
import en from './catalogs/en.json';
import es from './catalogs/es.json';
import fi from './catalogs/fi.json';
import fr from './catalogs/fr.json';
import it from './catalogs/it.json';
import nb from './catalogs/nb.json';
import nl from './catalogs/nl.json';
import pl from './catalogs/pl.json';
import ptBR from './catalogs/pt-BR.json';
import ro from './catalogs/ro.json';
import sv from './catalogs/sv.json';
import { LOCALES, type Catalog, type Locale, type RawCatalogNode } from './catalog';
import { addCatalog } from './catalogStore';

/** The raw catalogs as stored, for checks that count untranslated entries. */
export const RAW_CATALOGS: Readonly<Record<Locale, RawCatalogNode>> = {
  en, nb, de, fr, sv, da, fi, it, es, 'pt-BR': ptBR, ro, pl, nl,
} as Record<Locale, RawCatalogNode>;

/** The 13 complete catalogs, in locale order (the same objects the page's contexts hold). */
export const CATALOGS: Readonly<Record<Locale, Catalog>> = Object.fromEntries(
  LOCALES.map((locale) => [locale, addCatalog(locale, RAW_CATALOGS[locale])]),
) as Record<Locale, Catalog>;

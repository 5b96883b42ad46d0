#pragma once

// Entries of Debian 12's FreeDict dictionaries, as the cleaner tests read them: the dictionaries a release
// installs change their entries, and the cleaner's table needs the same text on every release.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvelle::test {

inline const std::map<std::pair<std::string, std::string>, std::vector<std::string>>& freedictEntries() {
  static const std::map<std::pair<std::string, std::string>, std::vector<std::string>> kEntries = {
      {{"freedict-eng-deu", "house"},
       {R"entry(house /hˈaʊs/
Geschlecht <neut>, Familie <fem>
)entry",
        R"entry(house /hˈaʊs/
Haus <neut>
      "build a house"  - ein Haus bauen
      "have a house built"  - ein Haus bauen lassen
      "stay in the house (alone)"  - (allein) im Haus bleiben
      "take a lease on a house"  - ein Haus mieten
      "take a house on a 10-year lease"  - ein Haus auf 10 Jahre pachten
      "I don't get out of the house much."  - Ich komm nicht viel aus dem Haus.
 see: {houses}, {open house}, {carriage free}, {delivered free}, {bet the ranch}

)entry",
        R"entry(house /hˈaʊs/
House-Musik <fem>, House <fem> [mus.]
   Synonym: {house music}

)entry"}},
      {{"freedict-eng-deu", "bank"},
       {R"entry(bank /bˈaŋk/
Bank <fem>, Gruppe <fem>
)entry",
        R"entry(bank /bˈaŋk/ <v>
auf die Bank bringen [Geld] , einzahlen <v, trans>
 see: {banking}, {banked}, {banks}, {banked}

)entry"}},
      {{"freedict-eng-deu", "run"},
       {R"entry(run /ɹˈʌn/
Ansturm <masc>, Run <masc>
         Note: auf
      "make a run on the shops/stores"  - die Geschäfte stürmen
         Note: on
)entry",
        R"entry(run /ɹˈʌn/
Fahrt <fem>
)entry"}},
      {{"freedict-eng-fra", "run"}, {R"entry(run /rʌn/
1. fonctionner
2. fuite
3. s'élancer, se précipiter
4. courir
)entry"}},
      {{"freedict-eng-pol", "house"}, {R"entry(house
I.  <N> 1.  budynek, dom
 2.  [książek]  wydawnictwo
 3.  [mody]  pracownia
 4.  [finansowy]  bank
 5.  [form]  [parlamentu]  izba
 6.  [w teatrze]  widownia
 7.  [królewska]  dynastia
II.  <V> 1.  mieścić
 2.  be housed (be V: :housed)
 - mieszkać
)entry"}},
      {{"freedict-eng-pol", "city"}, {R"entry(city /ˈsɪtɪ/ <N>
 1.  miasto
 2. the City  centrum Londynu
)entry"}},
      {{"freedict-eng-pol", "police"}, {R"entry(police /pəˈli:s/
I.  <N> the police  policja
II.  <V>  chronić siłami policji, chronić
III.  <N Comp>police officer /pəˈli:s ɒfɪsə/   policjant
IV.  <N Comp>police station /pəˈli:s steɪʃən/   komisariat
)entry"}},
      {{"freedict-eng-pol", "same"}, {R"entry(same /seɪm/
I.  <Adj> the same  taki sam, ten sam
II.  <Adv> 1. the same  tak samo
 2.  all/just the same ([:all | :just] :the :same)
 - mimo wszystko
 3.  it is all the same to sb (:it be V: :the :same :to NPRO)
 - komuś jest wszystko jedno
 4.  ``The same to you!'' (:the :same :to :you)
 - ,,Nawzajem!''
)entry"}},
      {{"freedict-eng-pol", "account"}, {R"entry(account /əˈkaʊnt/
I.  <N> 1.  sprawozdanie (of sth - z czegoś) , opis (of sth - czegoś)
 2. accounts  rachunki księgowe
 3.  konto
 4.  rachunek
 5.  *take sth into account/take account of sth* ([take V: NP :into :account|take V: :account :of NP])
 - brać coś pod uwagę
 6.  on account of (:on% account% of)
 - z powodu, z przyczyny
 7.  on no account (:on :no :account)
 - pod żadnym pozorem
 8.  of no account (:of :no :account)
 - bez znaczenia
II.  <V Phras>account for  1.  wytłumaczyć się
 2.  składać się (sth - na coś)
)entry"}},
      {{"freedict-eng-pol", "water"}, {R"entry(water /ˈwɔ:tə/
I.  <N>  woda
II.  <V> 1.  podlewać
 2.  łzawić, ciec
 3.  ślinić się
 4.  [form]  make/pass water ([ make V: | pass V: ] :water)
 - oddawać mocz
III.  <V Phras>water down   rozwadniać
IV.  <N Comp>water lily /ˈwɔ:təlɪlɪ/   nenufar, lilia wodna
)entry"}},
      {{"freedict-eng-jpn", "house"}, {R"entry(house //haʊs// //hʌʊs// <n>
1. 議院, 家
debating chamber for government politicians
2. 家, 家屋, お宅, 建物, 一戸建て, 住まい
human abode
)entry"}},
      {{"freedict-eng-jpn", "time"}, {R"entry(time //taɪm// //tɑɪm// //tɜːm// /[tʰaɪ̯m]/ /[tʰɑe̯m]/ <n>
1. 時, 時間
division of the day: particular moment or hour
2. 時間, 時, ひととき
experience
3. 時代
extended period of time, defined or undefined: age, era, etc.
4. 時間, 時 2.
inevitable passing of events
 3.
quantity of availability in time
 4.
measurement of a quantity of time
5. 度, 回, 次
instance or occurrence
6. 時間, 時刻
time of day, as indicated by a clock, etc
7. 時期
youth or young adulthood
)entry"}},
      {{"freedict-eng-jpn", "good"},
       {R"entry(good //ɡʊ(d)// //ɡʊd// /[ɡɪ̈d]/ /[ɡʊ̈d]/ <adj>
1. いい, 良い, 善意
acting in the interest of good; ethical good intentions
2. 大丈夫, いい
of food, edible; not stale or rotten
3. 美味しい, 美味い
of food, having a particularly pleasant taste
4. いい, 良い, 上手, 旨い
of people, competent or talented
5. いい, 良い 2.
pleasant; enjoyable
 3.
useful for a particular purpose
 4.
favourable
 5.
beneficial; worthwhile
 6.
effective
 7.
healthful
)entry",
        R"entry(good //ɡʊ(d)// //ɡʊd// /[ɡɪ̈d]/ /[ɡʊ̈d]/ <n>
善
the forces of good
)entry"}},
      {{"freedict-eng-hin", "time"}, {R"entry(time /tˈaɪm/ <N>
1. समय
      "This time he succeeded."
2. वक्त{घड़ी~में}
      "Do you know what time it is?."
3. कुछ~समय~तक
      "He had a time holding back the tearso."
4. अवसर
      "University stay was a good time for us."
5. युग
      "How time is changing."
6. कोई~निश्चित~समय
      "Childhood is the best time of life."
7. समय~की~गणना~करने~की~शैली
      "Geenwich time."
8. काल
      "The building will stand the time."
)entry"}},
      {{"freedict-eng-ind", "house"}, {R"entry(house //haʊs// //hʌʊs// <n>
1. balai, rumah
archetypal structure of a human abode
2. bilik, kamar
debating chamber for government politicians
3. trah, wangsa, rumah
dynasty, familiar descendance
4. kandang
home for animal
5. rumah
human abode
)entry"}},
      {{"freedict-eng-ell", "house"}, {R"entry(house /hˈaʊs/

σπίτι  (το χτίριο), οίκος, στεγάζω
)entry"}},
      {{"freedict-eng-nld", "house"},
       {R"entry(house‐ /hˈaʊs/
huis‐
)entry",
        R"entry(house /haus/
huis, pand
)entry"}},
      {{"freedict-eng-rus", "house"}, {R"entry(house /haus/
дом
)entry"}},
      {{"freedict-deu-eng", "Haus"},
       {R"entry(Haus /hˈaʊs/ <neut, n, sg>
 [adm.] establishment <n>, institution <n>
   Synonyms: {Einrichtung}, {Institution}, {Anstalt}

 see: {Einrichtungen}, {Institutionen}, {Anstalten}, {Häuser}, {Bildungseinrichtung}, {Bildungsstätte}, {Bildungsinstitution}, {Forschungseinrichtung}

)entry",
        R"entry(Haus /hˈaʊs/ <neut, n, sg>
house <n>
      "ein Haus bauen"  - build a house
      "ein Haus bauen lassen"  - have a house built
      "(allein) im Haus bleiben"  - stay in the house (alone)
      "ein Haus mieten"  - take a lease on a house
      "ein Haus auf 10 Jahre pachten"  - take a house on a 10-year lease
      "Haus der offenen Tür"  - open house
      "Haus und Hof aufs Spiel setzen"  - bet the ranch
      "Ich komm nicht viel aus dem Haus."  - I don't get out of the house much.
 see: {Häuser}, {frei Haus}

)entry",
        R"entry(Haus /hˈaʊs/ <neut, n, sg>
home <n>
      "zu Hause bleiben"  - stay home
      "zu Hause bleiben (statt auszugehen)"  - stay in
      "im (eigenen) Haus bleiben"  - stay at home
      "nach Hause gehen"  - go home
      "nach Hause kommen"  - get home
      "nach Hause gelangen"  - get home
      "früh nach Hause kommen"  - get home early
      "sich wie zu Hause fühlen"  - feel like home
      "zu Hause ankommen"  - arrive home
      "nicht zu Hause wohnen"  - live away from home
      "von zu Hause aus arbeiten"  - work from home
      "auf Kosten des Hauses"  - on the house
      "Das geht aufs Haus."  - It's on the house.
      "Die Kosten trägt das Haus/der Wirt."  - It's on the house.
      "außerhalb von zu Hause"  - out-of-home
      "Er lebt nicht zu Hause."  - He lives away from home.
   Synonym: {Zuhause}

 see: {daheim bleiben}

)entry"}},
  };
  return kEntries;
}

}  // namespace quorvelle::test

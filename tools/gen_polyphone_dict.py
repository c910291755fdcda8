#!/usr/bin/env python3
"""Generates the polyphone table compiled into the application.

Usage: tools/gen_polyphone_dict.py [UNIHAN_READINGS] > src/app/features/dubbing/models/dicts_data.inc

UNIHAN_READINGS is the Unihan readings file of Debian's unicode-data package
(default: its installed path; plain or .bz2). The table is generated once and
committed; the build does not run this script.

Every reading is written as lowercase ASCII letters ("v" for u with diaeresis)
followed by a tone digit, 1 to 4, or 5 for the neutral tone. Rows listed in
FIXED_ROWS are written exactly as given there. For every other key:

- Its candidate readings are those of today's standard dictionaries
  (kTGHZ2013, kXHC1983) and its customary reading (kMandarin), ranked by how
  often each occurs in running text (kHanyuPinlu counts), most common first;
  readings without a count follow in dictionary order. Historical readings
  (kHanyuPinyin) are used only where a key has fewer than two modern ones, and
  a key with a single reading anywhere gets its neutral-tone form as the
  second (the reading such characters take unstressed inside words, as in
  琵琶, 玻璃).
- The table has a fixed number of keys with 2, 3, 4, 5 and 6 readings and a
  fixed number of keys with a neutral reading (the TOTALS below). Keys that
  have a neutral reading only by the rule above keep it; the remaining neutral
  places go to the keys whose neutral reading is the most frequent; every
  other key drops its neutral reading. Keys beyond the fixed rows hold two
  readings, and the third places go to the keys whose third reading is the
  most frequent (then the best attested).
"""
import bz2
import re
import sys
import unicodedata

DEFAULT_SOURCE = "/usr/share/unicode/Unihan_Readings.txt.bz2"

# The characters of the table, in table order: ascending code points, then
# the four interjections.
KEYS = (
    "一丁万与且丧个中为丽么乐乘乜乾了予于亟亲什仅仆仇仔仡令任会传伧伯估伺似伽佃体佛作"
    "佣佴侗供侧侯便俛俞俟俩倒倔倘倥假偈偻僮儿兀六兴兹冒冠冯冲凉几分切划创刨别刷券刹刺"
    "削剡剥剿劈劲勒勾化匙区华卒单卜占卡卷压厦参叉发句叨只召可台叶号吁各同吐吓吗吡否吧"
    "吭吱吵呀呆呐呔呕呗员呛呢呱呲呷咀咋和咔咖咧咯咱咳咽哄哇哈哎哑哕哗哟哩哪哼唉唠啁啜"
    "啦啵喁喋喏喔喝喳喷喽嗄嗌嗑嗒嗳嗻嘀嘎嘏嘘嘚嘞嘬嘲嘿噌噱嚓嚷嚼囊囤圈圜圩地场圻坊坏"
    "坷坻垌垛埋埔埤堆堡塞壳处大夫夯夹奇契奓奔奘好妻委姥娆娜婼媛孛孱宁宿将尉少尺尽尾尿"
    "屏属屯峒峙峤崴差巷帖帱幢干并应度廑弄弹强当彷待徕得徵徼忒忪怂怼恫恶悄悝惝慊戆戏戗"
    "扁扇扎扒打扛扫把折抡抢抹担拆拉拓拗拚拧择括拶拽挑挝挟挡挣挨挲捋捎据掊排掖掴掸提揣"
    "揲搁搂摩撇撒撩撮擂擞攒教散敦数斗於旋晃晕晟暴曝曲更曾服朝期术朴杆杈杉杻枞枸柏柚柜"
    "柞查栅栎栖栝校核桄框桔桧梃棱椎椹楂楷槛槟模横欸欹歙正殖殷毂氏氐氓汗沈沉沌沓没沤沮"
    "沲泊泌泡泥泷洗浅浆浍济浒浚涡涨淋混渐渑湫溜溱溺漂漯潦澄澎澹瀑炅炮炸烊烙焘焯煞熏熟"
    "熨熬燎燕爪父片牟犍猫率王玟玢珲琶璃瓦甚甯町畜番疟疸症瘅瘛瘥瘩瘪癞百的监盖盛相省眄"
    "看眙眯着瞇瞿矜矫石砉砌研硌碌碴磅磨禁禅种秘秤称稍稽空窨笮笼答筠簸粘粢粥糁糊糜糸系"
    "累綮繁繇红纤纥约纪纶纹绉结给络绨绩绰绷综绿缉缏缝缥缩缪缯缴罗罢翘翟耙耶肋肖肚背胖"
    "胜胲胳脉脊脏脚脯腊腌膀膈膏臂臊臭舍色节芥芫芯芾苔苕苣苫苹茄茈茜荑荠荥荨荫荷莎莘莞"
    "莨莩莫莳菀菌菟菲落葑著葚葛蒙蒡蓝蓼蔓蔚蕃蕻薄藉藏虹虺虾蚂蚌蛄蛇蛤蛸蜇蜚蜡蝤蠡血行"
    "衣衩衰裂裎裨裳裼褚褪要覃见观觉觑角觜解訾论识诘语说诶谁调谩谷豁貉贲贴贾赚趄趟趵跄"
    "跑跞踉踏蹊蹲蹴蹶车轧转轲轴载辟过还迤迫通逮遂遗那邪郇郎都酊酢采重量钉钌钐钢钥钻钿"
    "铅铍铛铣铤铫铮铺锏锔镏镐镗镝镡镦镪长间闶闷阏阙阽阿陂陆降隗难雀雨露靓鞅鞘顷颈颉颌"
    "颏颤食饧饮馇馏馕驮骀骠骨鬲鲑鲜鹄鹘麇默黾齐龟嗯呃哦啊"
)

# Rows whose readings and menu order are fixed.
FIXED_ROWS = {
    "一": ["yi1", "yi4", "yi2"],
    "个": ["ge5", "ge3", "ge4"],
    "为": ["wei2", "wei4"],
    "么": ["me5", "ma5", "mo2", "yao1"],
    "乐": ["le4", "yue4"],
    "了": ["le5", "liao3", "liao4"],
    "传": ["zhuan4", "chuan2"],
    "叉": ["cha1", "cha2", "cha3", "cha4"],
    "和": ["he2", "he4", "hu2", "huo2", "huo4"],
    "哪": ["na3", "na5", "ne2", "nei3"],
    "地": ["di4", "de5"],
    "好": ["hao3", "hao4"],
    "差": ["cha4", "cha1", "chai1", "ci1"],
    "得": ["de2", "de5", "dei3"],
    "恶": ["e4", "e3", "wu1", "wu4"],
    "拉": ["la1", "la2", "la3", "la4"],
    "数": ["shu3", "shu4", "shuo4"],
    "朴": ["piao2", "po1", "po4", "pu3"],
    "欸": ["ei1", "ei2", "ei4", "ei3"],
    "的": ["de5", "di2", "di4"],
    "着": ["zhe5", "zhao1", "zhao2", "zhuo2"],
    "落": ["la4", "lao4", "luo1", "luo4"],
    "行": ["hang2", "xing2"],
    "诶": ["ei1", "ei2", "ei3", "ei4"],
    "调": ["diao4", "tiao2"],
    "还": ["hai2", "huan2"],
    "都": ["dou1", "du1"],
    "重": ["chong2", "zhong4"],
    "长": ["chang2", "zhang3"],
    "嗯": ["en4", "en2", "en3", "eng2", "eng3", "eng4"],
    "哦": ["o1", "o2", "e2", "o4"],
    "啊": ["a1", "a2", "a3", "a4", "a5"],
}

TONE_MARKS = {"\u0304": "1", "\u0301": "2", "\u030C": "3", "\u0300": "4"}
READING = re.compile(r"^[a-z]+[1-5]$")

# Keys by number of readings, readings in all, and keys with a neutral reading.
TOTALS = {"by_count": {2: 691, 3: 80, 4: 12, 5: 2, 6: 1}, "readings": 1686, "neutral_keys": 45}


def numbered(syllable):
    """'xíng' -> 'xing2', 'lǜ' -> 'lv4', 'ma' -> 'ma5'; None when not writable."""
    tone = "5"
    letters = []
    for ch in unicodedata.normalize("NFD", syllable.strip()):
        if ch in TONE_MARKS:
            tone = TONE_MARKS[ch]
        elif ch == "\u0308":
            if not letters or letters[-1] != "u":
                return None
            letters[-1] = "v"
        elif "a" <= ch <= "z":
            letters.append(ch)
        else:
            return None
    reading = "".join(letters) + tone
    return reading if READING.match(reading) else None


def load(path):
    opener = bz2.open if path.endswith(".bz2") else open
    fields = {}
    with opener(path, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            code, field, value = line.rstrip("\n").split("\t")
            fields.setdefault(chr(int(code[2:], 16)), {})[field] = value
    return fields


def is_neutral(reading):
    return reading.endswith("5")


class Key:
    """The readings a data set gives one character, ranked."""

    def __init__(self, key, fields):
        f = fields.get(key, {})
        self.counts = {}
        for m in re.finditer(r"([^\s(]+)\((\d+)\)", f.get("kHanyuPinlu", "")):
            r = numbered(m.group(1))
            if r:
                self.counts[r] = self.counts.get(r, 0) + int(m.group(2))
        self.sources = {}
        modern = []

        def add(into, reading, source):
            if reading and reading not in into:
                into.append(reading)
            if reading:
                self.sources.setdefault(reading, set()).add(source)

        for r in sorted(self.counts, key=lambda r: -self.counts[r]):
            add(modern, r, "count")
        for s in f.get("kMandarin", "").split():
            add(modern, numbered(s), "customary")
        for field in ("kTGHZ2013", "kXHC1983"):
            for item in f.get(field, "").split():
                for s in item.split(":")[1].split(","):
                    add(modern, numbered(s), field)
        self.modern = sorted(modern, key=lambda r: (-self.counts.get(r, 0), modern.index(r)))
        self.historical = []
        for item in f.get("kHanyuPinyin", "").split():
            for s in item.split(":")[1].split(","):
                r = numbered(s)
                if r and r not in self.modern and r not in self.historical:
                    self.historical.append(r)
        if not self.modern:
            sys.exit(f"{key} (U+{ord(key):04X}): no reading in the data set")

    def toned(self):
        return [r for r in self.modern + self.historical if not is_neutral(r)]

    def needs_neutral(self):
        """True when the key has no second reading but its neutral-tone form."""
        return len(self.toned()) < 2

    def neutral_weight(self):
        neutral = [r for r in self.modern if is_neutral(r)]
        return self.weight(neutral[0]) if neutral else None

    def weight(self, reading):
        return (self.counts.get(reading, 0), len(self.sources.get(reading, set()) - {"count"}))

    def menu(self, keep_neutral):
        order = [r for r in self.modern if keep_neutral or not is_neutral(r)]
        for r in self.historical:
            if len(order) >= 2:
                break
            if not is_neutral(r):
                order.append(r)
        if len(order) < 2:
            order.append(order[0][:-1] + "5")
        if keep_neutral and not any(is_neutral(r) for r in order[:2]):
            n = next(r for r in order if is_neutral(r))
            order = order[:1] + [n] + [r for r in order[1:] if r != n]
        return order


def build(fields):
    fixed_count = {}
    for readings in FIXED_ROWS.values():
        fixed_count[len(readings)] = fixed_count.get(len(readings), 0) + 1
    free = [k for k in KEYS if k not in FIXED_ROWS]
    for n, total in TOTALS["by_count"].items():
        if n > 3 and fixed_count.get(n, 0) != total:
            sys.exit(f"the fixed rows must hold every key with {n} readings")
    thirds_wanted = TOTALS["by_count"][3] - fixed_count.get(3, 0)
    neutral_wanted = TOTALS["neutral_keys"] - sum(
        1 for v in FIXED_ROWS.values() if any(is_neutral(r) for r in v))

    keys = {k: Key(k, fields) for k in free}
    neutral = {k for k in free if keys[k].needs_neutral()}
    optional = [k for k in free if k not in neutral and keys[k].neutral_weight() is not None]
    optional.sort(key=lambda k: tuple(-x for x in keys[k].neutral_weight()))
    neutral |= set(optional[: neutral_wanted - len(neutral)])

    rows = {}
    thirds = []
    for k in free:
        menu = keys[k].menu(k in neutral)
        rows[k] = menu[:2]
        if len(menu) >= 3:
            thirds.append((keys[k].weight(menu[2]), KEYS.index(k), k, menu[2]))
    thirds.sort(key=lambda t: (-t[0][0], -t[0][1], t[1]))
    for _, _, k, r in thirds[:thirds_wanted]:
        rows[k].append(r)
    rows.update(FIXED_ROWS)
    return [(k, rows[k]) for k in KEYS]


def check(rows):
    by_count = {}
    for _, readings in rows:
        by_count[len(readings)] = by_count.get(len(readings), 0) + 1
    got = {
        "by_count": dict(sorted(by_count.items())),
        "readings": sum(len(r) for _, r in rows),
        "neutral_keys": sum(1 for _, r in rows if any(is_neutral(x) for x in r)),
    }
    if got != TOTALS:
        sys.exit(f"totals {got} differ from {TOTALS}")
    for key, readings in rows:
        if len(set(readings)) != len(readings) or not all(READING.match(r) for r in readings):
            sys.exit(f"{key}: bad readings {readings}")


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_SOURCE
    assert len(KEYS) == 786 and len(set(KEYS)) == 786
    rows = build(load(path))
    check(rows)
    print("// Polyphonic characters and their readings, in menu order.")
    print("// Generated by tools/gen_polyphone_dict.py; edit the script, not this file.")
    print("// Each row: key (one UTF-16 code unit), readings (pinyin with tone digit).")
    for key, readings in rows:
        quoted = ", ".join(f'"{r}"' for r in readings)
        print(f'{{u\'{key}\', {{{quoted}}}}}, // U+{ord(key):04X}')


if __name__ == "__main__":
    main()

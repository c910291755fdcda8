#!/usr/bin/env python3
"""Generates the polyphone table compiled into the application.

Usage: tools/gen_polyphone_dict.py [PINYIN_DICT_GO] > src/app/features/dubbing/models/dicts_data.inc

PINYIN_DICT_GO is the per-character readings file of Debian's
golang-github-mozillazg-go-pinyin-dev package (default: its installed path).
The table is generated once and committed; the build does not run this script.

Every reading is written as lowercase ASCII letters ("v" for u with diaeresis)
followed by a tone digit, 1 to 4, or 5 for the neutral tone. A key keeps the
first readings of the data set in its order (the most common first), at most
six; readings that cannot be written that way are skipped. A key for which
the data set gives a single reading gets its neutral-tone form as the second
(the reading such characters take unstressed inside words, as in 琵琶, 玻璃).
Rows listed in FIXED_ROWS are written exactly as given there.
"""
import re
import sys
import unicodedata

DEFAULT_SOURCE = "/usr/share/gocode/src/github.com/mozillazg/go-pinyin/pinyin_dict.go"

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
MAX_READINGS = 6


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
    entry = re.compile(r'^\s*0x([0-9A-Fa-f]+):\s*"([^"]*)",\s*$')
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = entry.match(line)
            if m:
                table[chr(int(m.group(1), 16))] = m.group(2).split(",")
    return table


def readings_of(key, source):
    if key in FIXED_ROWS:
        return FIXED_ROWS[key]
    out = []
    for syllable in source.get(key, []):
        r = numbered(syllable)
        if r and r not in out:
            out.append(r)
    if len(out) == 1 and not out[0].endswith("5"):
        out.append(out[0][:-1] + "5")
    return out[:MAX_READINGS]


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_SOURCE
    source = load(path)
    assert len(KEYS) == 786 and len(set(KEYS)) == 786
    rows = []
    for key in KEYS:
        readings = readings_of(key, source)
        if not 2 <= len(readings) <= MAX_READINGS:
            sys.exit(f"{key} (U+{ord(key):04X}): {len(readings)} usable readings: {readings}")
        rows.append((key, readings))
    print("// Polyphonic characters and their readings, in menu order.")
    print("// Generated by tools/gen_polyphone_dict.py; edit the script, not this file.")
    print("// Each row: key (one UTF-16 code unit), readings (pinyin with tone digit).")
    for key, readings in rows:
        quoted = ", ".join(f'"{r}"' for r in readings)
        print(f'{{u\'{key}\', {{{quoted}}}}}, // U+{ord(key):04X}')


if __name__ == "__main__":
    main()

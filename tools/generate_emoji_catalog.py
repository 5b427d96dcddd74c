#!/usr/bin/env python3
"""Generate resources/emoji-catalog.json from the Unicode emoji test data and CLDR.

Inputs (Debian 12 packages, no network):
  unicode-data           /usr/share/unicode/emoji/emoji-test.txt
  unicode-cldr-core      /usr/share/unicode/cldr/common/annotations{,Derived}/{en,zh_Hant}.xml
  fonts-noto-color-emoji /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf (coverage check only)
  libharfbuzz-bin        hb-shape, to check that every sequence is drawn as one glyph

The script checks its own output and exits non-zero when any check fails, so a
catalog that would show missing glyphs, nameless items or broken skin-tone
families is never written.  Standard library only.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import xml.etree.ElementTree as ET
from collections import Counter, OrderedDict
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

DEFAULT_EMOJI_TEST = "/usr/share/unicode/emoji/emoji-test.txt"
DEFAULT_CLDR = "/usr/share/unicode/cldr/common"
DEFAULT_FONT = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"
DEFAULT_OUTPUT = os.path.join(ROOT, "resources", "emoji-catalog.json")

# Newest Emoji version Debian 12's Noto Color Emoji (2.042) draws completely;
# the font check below confirms it for every item written.
DEFAULT_MAX_VERSION = "15.0"

VS16 = 0xFE0F
TONES = range(0x1F3FB, 0x1F400)

# Unicode group -> display category shown by the app.
CATEGORY_BY_GROUP = OrderedDict([
    ("Smileys & Emotion", "表情與情緒"),
    ("People & Body", "人物與手勢"),
    ("Animals & Nature", "動物與自然"),
    ("Food & Drink", "食物與飲料"),
    ("Travel & Places", "旅行與地點"),
    ("Activities", "活動"),
    ("Objects", "物品"),
    ("Symbols", "符號"),
    ("Flags", "旗幟"),
])
SYMBOL_CATEGORY = "符號"
SKIPPED_GROUPS = {"Component"}

# Catalog ids that the library's symbol tabs file under a tab.  These items
# stay kind "emoji", filed in category "符號": as emoji they rank with the
# other emoji in search, fill the emoji section's "符號" category, and hide
# their text-style twins from the symbol section.  Kept verbatim in the app's
# row order so the two tables are easy to compare.
SYMBOL_TAB_ROWS = [
    ("arrows", "2b06-fe0f 2197-fe0f 27a1-fe0f 2198-fe0f 2b07-fe0f 2199-fe0f 2b05-fe0f 2196-fe0f 2195-fe0f 2194-fe0f 21a9-fe0f 21aa-fe0f 2934-fe0f 2935-fe0f 1f503 1f504 1f519 1f51a 1f51b 1f51c 1f51d"),
    ("mathematics", "2716-fe0f 2795 2796 2797 1f7f0 267e-fe0f"),
    ("currency", "1f4b1 1f4b2"),
    ("punctuation", "203c-fe0f 2049-fe0f 2753 2754 2755 2757 3030-fe0f"),
    ("geometry", "2b55 27b0 27bf 303d-fe0f 2733-fe0f 2734-fe0f 2747-fe0f 1fadf 1f534 1f7e0 1f7e1 1f7e2 1f535 1f7e3 1f7e4 26ab 26aa 1f7e5 1f7e7 1f7e8 1f7e9 1f7e6 1f7ea 1f7eb 2b1b 2b1c 25fc-fe0f 25fb-fe0f 25fe 25fd 25aa-fe0f 25ab-fe0f 1f536 1f537 1f538 1f539 1f53a 1f53b 1f4a0 1f518 1f533 1f532"),
    ("technical", "1f500 1f501 1f502 25b6-fe0f 23e9 23ed-fe0f 23ef-fe0f 25c0-fe0f 23ea 23ee-fe0f 1f53c 23eb 1f53d 23ec 23f8-fe0f 23f9-fe0f 23fa-fe0f 23cf-fe0f 1f3a6 1f505 1f506 1f4f6 1f6dc 1f4f3 1f4f4"),
    ("alphanumerics", "0023-fe0f-20e3 002a-fe0f-20e3 0030-fe0f-20e3 0031-fe0f-20e3 0032-fe0f-20e3 0033-fe0f-20e3 0034-fe0f-20e3 0035-fe0f-20e3 0036-fe0f-20e3 0037-fe0f-20e3 0038-fe0f-20e3 0039-fe0f-20e3 1f51f 1f520 1f521 1f522 1f523 1f524 1f170-fe0f 1f18e 1f171-fe0f 1f191 1f192 1f193 2139-fe0f 1f194 24c2-fe0f 1f195 1f196 1f17e-fe0f 1f197 1f17f-fe0f 1f198 1f199 1f19a 1f201 1f202-fe0f 1f237-fe0f 1f236 1f22f 1f250 1f239 1f21a 1f232 1f251 1f238 1f234 1f233 3297-fe0f 3299-fe0f 1f23a 1f235"),
    ("marks", "2705 2611-fe0f 2714-fe0f 274c 274e 00a9-fe0f 00ae-fe0f 2122-fe0f"),
    ("pictographs", "1f3e7 1f6ae 1f6b0 267f 1f6b9 1f6ba 1f6bb 1f6bc 1f6be 1f6c2 1f6c3 1f6c4 1f6c5 26a0-fe0f 1f6b8 26d4 1f6ab 1f6b3 1f6ad 1f6af 1f6b1 1f6b7 1f4f5 1f51e 2622-fe0f 2623-fe0f 1f6d0 269b-fe0f 1f549-fe0f 2721-fe0f 2638-fe0f 262f-fe0f 271d-fe0f 2626-fe0f 262a-fe0f 262e-fe0f 1f54e 1f52f 1faaf 2648 2649 264a 264b 264c 264d 264e 264f 2650 2651 2652 2653 26ce 2640-fe0f 2642-fe0f 26a7-fe0f 2695-fe0f 267b-fe0f 269c-fe0f 1f531 1f4db 1f530"),
]
SYMBOL_TAB_COUNT = 224

# Emoji the app shows when nothing is typed, and the skin-tone example its
# tests use; all must be catalog items.
FEATURED_IDS = [
    "1f642", "1f602", "1f923", "1f979", "1f62d", "1f44d", "2764-fe0f", "1f525",
    "2728", "1f680", "1f389", "1f64f", "1f914", "1f440", "1f4af", "1fae1",
]
TONE_FAMILY_CHECKS = {"1f44d": 5}
OTHER_REFERENCED_IDS = ["1f44d-1f3fd"]

# Names and keywords for emoji newer than the CLDR release on this machine
# (CLDR 41 stops at Emoji 14.0).  English names come from emoji-test.txt;
# these rows give the Traditional Chinese name, Chinese keywords and English
# keywords.  Skin-tone forms are composed from the base row and CLDR's tone
# names, the way CLDR derives its own.
GAP_NAMES = {
    "1fae8": ("顫抖的臉", ["發抖", "搖晃", "震動", "地震", "震驚"], ["earthquake", "face", "shaking", "shock", "vibrate"]),
    "1fa77": ("粉紅心", ["心", "粉紅", "粉紅色", "可愛", "喜歡"], ["cute", "heart", "like", "love", "pink"]),
    "1fa75": ("淺藍心", ["心", "淺藍", "淺藍色", "天藍"], ["cyan", "heart", "light blue", "teal"]),
    "1fa76": ("灰心", ["心", "灰", "灰色", "銀色"], ["gray", "grey", "heart", "silver", "slate"]),
    "1faf7": ("向左推的手", ["推", "拒絕", "停", "等等", "擊掌", "向左", "手"], ["hand", "high five", "leftward", "push", "refuse", "stop", "wait"]),
    "1faf8": ("向右推的手", ["推", "拒絕", "停", "等等", "擊掌", "向右", "手"], ["hand", "high five", "push", "refuse", "rightward", "stop", "wait"]),
    "1face": ("駝鹿", ["動物", "鹿", "麋鹿", "鹿角"], ["animal", "antlers", "elk", "mammal", "moose"]),
    "1facf": ("驢子", ["動物", "驢", "騾", "倔強"], ["animal", "ass", "burro", "donkey", "mammal", "mule", "stubborn"]),
    "1fabd": ("翅膀", ["飛", "飛翔", "天使", "羽翼", "神話"], ["angelic", "aviation", "bird", "flying", "mythology", "wing"]),
    "1f426-200d-2b1b": ("黑鳥", ["鳥", "黑", "烏鴉", "渡鴉"], ["bird", "black", "crow", "raven", "rook"]),
    "1fabf": ("鵝", ["鳥", "家禽", "呆頭鵝"], ["bird", "fowl", "goose", "honk", "silly"]),
    "1fabc": ("水母", ["海洋", "海蜇", "螫", "無脊椎動物"], ["burn", "invertebrate", "jelly", "marine", "ouch", "stinger"]),
    "1fabb": ("風信子", ["花", "紫色", "薰衣草", "羽扇豆"], ["bluebonnet", "flower", "lavender", "lupine", "snapdragon"]),
    "1fada": ("薑", ["生薑", "薑根", "香料", "調味"], ["beer", "ginger", "root", "spice"]),
    "1fadb": ("豌豆莢", ["豌豆", "豆莢", "毛豆", "蔬菜"], ["beans", "edamame", "legume", "pea", "pod", "vegetable"]),
    "1faad": ("摺扇", ["扇子", "扇", "涼快", "熱", "害羞"], ["cooling", "dance", "fan", "flutter", "hot", "shy"]),
    "1faae": ("髮梳", ["梳子", "頭髮", "爆炸頭"], ["afro", "comb", "hair", "pick"]),
    "1fa87": ("沙鈴", ["樂器", "沙球", "打擊樂", "音樂", "搖"], ["instrument", "music", "noise", "percussion", "rattle", "shake"]),
    "1fa88": ("笛子", ["笛", "樂器", "直笛", "木管", "音樂"], ["fife", "music", "pipe", "recorder", "woodwind"]),
    "1faaf": ("坎達", ["錫克教", "宗教", "符號"], ["religion", "sikh", "symbol"]),
    "1f6dc": ("無線網路", ["無線", "網路", "Wi-Fi", "熱點", "連線"], ["computer", "internet", "network", "wi-fi", "wifi"]),
}

# Short names people are used to typing from chat apps, written for this
# catalog.  Keyed by catalog id; every id must exist.
SHORT_NAMES = {
    "1f600": ["grinning"], "1f603": ["smiley"], "1f604": ["smile"], "1f601": ["grin"],
    "1f606": ["laughing", "satisfied", "lol"], "1f605": ["sweat_smile"], "1f923": ["rofl"],
    "1f602": ["joy", "lol", "lmao"], "1f642": ["slightly_smiling_face", "slight_smile"],
    "1f643": ["upside_down"], "1fae0": ["melting"], "1f609": ["wink"], "1f60a": ["blush"],
    "1f607": ["innocent", "halo"], "1f970": ["smiling_face_with_three_hearts", "in_love"],
    "1f60d": ["heart_eyes"], "1f929": ["star_struck"], "1f618": ["kissing_heart"],
    "1f617": ["kissing"], "263a-fe0f": ["relaxed"], "1f61a": ["kissing_closed_eyes"],
    "1f619": ["kissing_smiling_eyes"], "1f972": ["smiling_tear"], "1f60b": ["yum"],
    "1f61b": ["stuck_out_tongue"], "1f61c": ["stuck_out_tongue_winking_eye"], "1f92a": ["zany"],
    "1f61d": ["stuck_out_tongue_closed_eyes"], "1f911": ["money_mouth"], "1f917": ["hugs", "hug"],
    "1f92d": ["hand_over_mouth", "oops"], "1f92b": ["shush", "shh"], "1f914": ["thinking", "hmm"],
    "1fae1": ["salute"], "1f910": ["zipper_mouth"], "1f928": ["raised_eyebrow"],
    "1f610": ["neutral_face", "meh"], "1f611": ["expressionless"], "1f636": ["no_mouth"],
    "1f60f": ["smirk"], "1f612": ["unamused"], "1f644": ["roll_eyes", "eyeroll"],
    "1f62c": ["grimacing"], "1f925": ["lying"], "1f60c": ["relieved"], "1f614": ["pensive"],
    "1f62a": ["sleepy"], "1f924": ["drooling"], "1f634": ["sleeping"], "1f637": ["mask"],
    "1f912": ["thermometer_face"], "1f915": ["head_bandage"], "1f922": ["nauseated"],
    "1f92e": ["vomit", "puke"], "1f927": ["sneeze"], "1f975": ["hot"], "1f976": ["cold"],
    "1f974": ["woozy"], "1f635": ["dizzy_face"], "1f92f": ["exploding_head", "mind_blown"],
    "1f920": ["cowboy"], "1f973": ["partying", "party"], "1f978": ["disguised"],
    "1f60e": ["sunglasses", "cool"], "1f913": ["nerd"], "1f9d0": ["monocle"],
    "1f615": ["confused"], "1f61f": ["worried"], "1f641": ["slightly_frowning_face"],
    "2639-fe0f": ["frowning_face"], "1f62e": ["open_mouth"], "1f62f": ["hushed"],
    "1f632": ["astonished"], "1f633": ["flushed"], "1f97a": ["pleading", "puppy_eyes"],
    "1f979": ["holding_back_tears"], "1f626": ["frowning"], "1f627": ["anguished"],
    "1f628": ["fearful"], "1f630": ["cold_sweat"], "1f625": ["disappointed_relieved"],
    "1f622": ["cry"], "1f62d": ["sob"], "1f631": ["scream"], "1f616": ["confounded"],
    "1f623": ["persevere"], "1f61e": ["disappointed"], "1f613": ["sweat"], "1f629": ["weary"],
    "1f62b": ["tired_face"], "1f971": ["yawning"], "1f624": ["triumph", "huff"],
    "1f621": ["rage", "pout"], "1f620": ["angry"], "1f92c": ["cursing"], "1f608": ["smiling_imp"],
    "1f47f": ["imp"], "1f480": ["skull", "dead"], "1f4a9": ["poop", "hankey", "shit"],
    "1f921": ["clown"], "1f47b": ["ghost"], "1f47d": ["alien"], "1f916": ["robot"],
    "1f63a": ["smiley_cat"], "1f639": ["joy_cat"], "1f63b": ["heart_eyes_cat"],
    "1f648": ["see_no_evil"], "1f649": ["hear_no_evil"], "1f64a": ["speak_no_evil"],
    "1f48b": ["kiss"], "1f498": ["cupid"], "1f496": ["sparkling_heart"], "1f497": ["heartpulse"],
    "1f493": ["heartbeat"], "1f495": ["two_hearts"], "1f494": ["broken_heart"],
    "2764-fe0f": ["heart", "love", "<3"], "1f9e1": ["orange_heart"], "1f49b": ["yellow_heart"],
    "1f49a": ["green_heart"], "1f499": ["blue_heart"], "1f49c": ["purple_heart"],
    "1f5a4": ["black_heart"], "1f90d": ["white_heart"], "1f90e": ["brown_heart"],
    "1f4af": ["100", "hundred"], "1f4a2": ["anger"], "1f4a5": ["boom"], "1f4ab": ["dizzy"],
    "1f4a6": ["sweat_drops"], "1f4a8": ["dash"], "1f4ac": ["speech_balloon"], "1f4ad": ["thought_balloon"],
    "1f4a4": ["zzz"], "1f44b": ["wave", "hi", "bye"], "270b": ["raised_hand", "high_five"],
    "1f596": ["vulcan_salute", "spock"], "1f44c": ["ok_hand", "ok"], "1f90c": ["pinched_fingers"],
    "270c-fe0f": ["v", "peace"], "1f91e": ["fingers_crossed"], "1faf0": ["finger_heart"],
    "1f91f": ["love_you"], "1f918": ["metal", "rock_on"], "1f919": ["call_me"],
    "1f448": ["point_left"], "1f449": ["point_right"], "1f446": ["point_up_2"], "1f595": ["middle_finger"],
    "1f447": ["point_down"], "261d-fe0f": ["point_up"], "1f44d": ["+1", "thumbsup", "like"],
    "1f44e": ["-1", "thumbsdown", "dislike"], "270a": ["fist"], "1f44a": ["punch", "fistbump"],
    "1f44f": ["clap"], "1f64c": ["raised_hands", "hooray"], "1faf6": ["heart_hands"],
    "1f450": ["open_hands"], "1f932": ["palms_up"], "1f91d": ["handshake", "deal"],
    "1f64f": ["pray", "please", "thanks", "thank_you"], "270d-fe0f": ["writing_hand"],
    "1f485": ["nail_care", "nails"], "1f4aa": ["muscle", "strong", "flex"], "1f9e0": ["brain"],
    "1f440": ["eyes", "look"], "1f441-fe0f": ["eye"], "1f445": ["tongue"], "1f444": ["lips"],
    "1f937": ["shrug"], "1f926": ["facepalm"], "1f647": ["bow"], "1f483": ["dancer"],
    "1f57a": ["man_dancing"], "1f6b6": ["walking"], "1f3c3": ["running", "runner"],
    "1f436": ["dog"], "1f431": ["cat"], "1f42d": ["mouse"], "1f430": ["rabbit", "bunny"],
    "1f98a": ["fox"], "1f43b": ["bear"], "1f43c": ["panda"], "1f428": ["koala"], "1f42f": ["tiger"],
    "1f981": ["lion"], "1f42e": ["cow"], "1f437": ["pig"], "1f438": ["frog"], "1f435": ["monkey_face"],
    "1f414": ["chicken"], "1f427": ["penguin"], "1f426": ["bird"], "1f984": ["unicorn"],
    "1f41d": ["bee", "honeybee"], "1f41b": ["bug"], "1f98b": ["butterfly"], "1f40c": ["snail"],
    "1f422": ["turtle"], "1f40d": ["snake"], "1f419": ["octopus"], "1f433": ["whale"],
    "1f42c": ["dolphin"], "1f988": ["shark"], "1f338": ["cherry_blossom", "sakura"],
    "1f339": ["rose"], "1f33b": ["sunflower"], "1f337": ["tulip"], "1f331": ["seedling"],
    "1f332": ["evergreen_tree"], "1f335": ["cactus"], "1f340": ["four_leaf_clover", "lucky"],
    "1f341": ["maple_leaf"], "1f342": ["fallen_leaf"], "1f344": ["mushroom"],
    "1f31e": ["sun_with_face"], "1f31a": ["new_moon_with_face"], "1f319": ["crescent_moon", "moon"],
    "2b50": ["star"], "1f31f": ["star2", "glowing_star"], "2728": ["sparkles", "shiny"],
    "26a1": ["zap", "lightning"], "1f525": ["fire", "lit", "flame"], "1f308": ["rainbow"],
    "2600-fe0f": ["sunny", "sun"], "2601-fe0f": ["cloud"], "2614": ["umbrella", "rain"],
    "2744-fe0f": ["snowflake"], "26c4": ["snowman"], "1f30a": ["ocean", "wave"],
    "1f34e": ["apple"], "1f34c": ["banana"], "1f353": ["strawberry"], "1f349": ["watermelon"],
    "1f351": ["peach"], "1f346": ["eggplant"], "1f951": ["avocado"], "1f33d": ["corn"],
    "1f355": ["pizza"], "1f354": ["hamburger", "burger"], "1f35f": ["fries"], "1f32d": ["hotdog"],
    "1f32e": ["taco"], "1f363": ["sushi"], "1f35c": ["ramen"], "1f35a": ["rice"],
    "1f370": ["cake"], "1f382": ["birthday", "birthday_cake"], "1f369": ["doughnut", "donut"],
    "1f36a": ["cookie"], "1f36b": ["chocolate_bar"], "1f36d": ["lollipop"], "1f9cb": ["bubble_tea", "boba"],
    "2615": ["coffee"], "1f375": ["tea"], "1f37a": ["beer"], "1f37b": ["beers", "cheers"],
    "1f942": ["clinking_glasses", "cheers", "toast"], "1f377": ["wine_glass", "wine"],
    "1f378": ["cocktail"], "1f37f": ["popcorn"],
    "1f680": ["rocket", "ship_it"], "2708-fe0f": ["airplane"], "1f697": ["car"],
    "1f695": ["taxi"], "1f68c": ["bus"], "1f684": ["bullettrain_side"], "1f6b2": ["bike"],
    "1f3e0": ["house", "home"], "1f3e2": ["office"], "1f3d6-fe0f": ["beach"], "1f30d": ["earth_africa"],
    "1f30e": ["earth_americas"], "1f30f": ["earth_asia"], "231b": ["hourglass"], "23f0": ["alarm_clock"],
    "1f389": ["tada", "party", "congrats"], "1f38a": ["confetti_ball"], "1f388": ["balloon"],
    "1f381": ["gift", "present"], "1f384": ["christmas_tree", "xmas"], "1f383": ["jack_o_lantern", "halloween"],
    "1f386": ["fireworks"], "1f3c6": ["trophy"], "1f947": ["first_place", "gold_medal"],
    "26bd": ["soccer"], "1f3c0": ["basketball"], "1f3ae": ["video_game", "gaming"], "1f3b2": ["game_die", "dice"],
    "1f3b5": ["musical_note"], "1f3b6": ["notes", "music"], "1f3a4": ["microphone", "karaoke"],
    "1f3a7": ["headphones"], "1f3ac": ["clapper", "movie"], "1f4f7": ["camera"],
    "1f4f1": ["iphone", "phone", "mobile"], "1f4bb": ["computer", "laptop"], "2328-fe0f": ["keyboard"],
    "1f4a1": ["bulb", "idea"], "1f4da": ["books"], "1f4d6": ["book"], "1f4dd": ["memo", "note"],
    "270f-fe0f": ["pencil2"], "1f4cc": ["pushpin", "pin"], "1f4ce": ["paperclip"],
    "1f4c5": ["date", "calendar"], "1f4c8": ["chart_with_upwards_trend", "stonks"],
    "1f4c9": ["chart_with_downwards_trend"], "1f4e6": ["package"], "1f4e7": ["email"],
    "1f4b0": ["moneybag"], "1f4b8": ["money_with_wings"], "1f4b5": ["dollar"], "1f48e": ["gem"],
    "1f451": ["crown"], "1f512": ["lock"], "1f513": ["unlock"], "1f511": ["key"],
    "1f528": ["hammer"], "1f527": ["wrench"], "2699-fe0f": ["gear"], "1f50d": ["mag", "search"],
    "1f514": ["bell"], "1f515": ["no_bell"], "1f4e3": ["mega"], "1f6a8": ["rotating_light", "alert"],
    "1f489": ["syringe"], "1f48a": ["pill"], "1f6bd": ["toilet"], "1f9fb": ["roll_of_paper"],
    "1f5d1-fe0f": ["wastebasket", "trash"], "1f6d2": ["shopping_cart"], "1f6ac": ["smoking"],
    "2705": ["white_check_mark", "check", "done"], "2714-fe0f": ["heavy_check_mark"],
    "2611-fe0f": ["ballot_box_with_check"], "274c": ["x", "no"], "274e": ["negative_squared_cross_mark"],
    "2753": ["question"], "2754": ["grey_question"], "2757": ["exclamation", "heavy_exclamation_mark"],
    "2755": ["grey_exclamation"], "203c-fe0f": ["bangbang"], "2049-fe0f": ["interrobang"],
    "26a0-fe0f": ["warning"], "26d4": ["no_entry"], "1f6ab": ["no_entry_sign"], "1f51e": ["underage"],
    "2795": ["heavy_plus_sign", "plus"], "2796": ["heavy_minus_sign", "minus"], "2797": ["heavy_division_sign"],
    "2716-fe0f": ["heavy_multiplication_x"], "267e-fe0f": ["infinity"], "1f4b2": ["heavy_dollar_sign"],
    "1f4b1": ["currency_exchange"], "267b-fe0f": ["recycle"], "2b55": ["o"], "1f534": ["red_circle"],
    "1f7e2": ["green_circle"], "1f535": ["large_blue_circle"], "1f7e1": ["yellow_circle"],
    "26aa": ["white_circle"], "26ab": ["black_circle"], "1f195": ["new"], "1f197": ["ok"],
    "1f192": ["cool"], "1f193": ["free"], "1f199": ["up"], "1f198": ["sos"], "1f19a": ["vs"],
    "1f51d": ["top"], "1f519": ["back"], "1f51c": ["soon"], "1f51b": ["on"], "1f51a": ["end"],
    "27a1-fe0f": ["arrow_right"], "2b05-fe0f": ["arrow_left"], "2b06-fe0f": ["arrow_up"],
    "2b07-fe0f": ["arrow_down"], "1f504": ["arrows_counterclockwise"], "1f503": ["arrows_clockwise"],
    "1f501": ["repeat"], "1f500": ["twisted_rightwards_arrows", "shuffle"], "25b6-fe0f": ["arrow_forward", "play"],
    "23f8-fe0f": ["pause"], "23f9-fe0f": ["stop_button"], "23fa-fe0f": ["record_button"],
    "1f3e7": ["atm"], "267f": ["wheelchair"], "1f6be": ["wc"], "1f6ad": ["no_smoking"],
    "2122-fe0f": ["tm"], "00a9-fe0f": ["copyright"], "00ae-fe0f": ["registered"],
    "0023-fe0f-20e3": ["hash"], "002a-fe0f-20e3": ["asterisk"], "0030-fe0f-20e3": ["zero"],
    "0031-fe0f-20e3": ["one"], "0032-fe0f-20e3": ["two"], "0033-fe0f-20e3": ["three"],
    "0034-fe0f-20e3": ["four"], "0035-fe0f-20e3": ["five"], "0036-fe0f-20e3": ["six"],
    "0037-fe0f-20e3": ["seven"], "0038-fe0f-20e3": ["eight"], "0039-fe0f-20e3": ["nine"],
    "1f51f": ["keycap_ten", "ten"], "1f3c1": ["checkered_flag"], "1f6a9": ["triangular_flag_on_post"],
    "1f3f3-fe0f-200d-1f308": ["rainbow_flag", "pride"], "1f3f4-200d-2620-fe0f": ["pirate_flag"],
    "1f1f9-1f1fc": ["taiwan"], "1f1ef-1f1f5": ["jp", "japan"], "1f1fa-1f1f8": ["us", "usa"],
    "1f1ec-1f1e7": ["uk", "gb"],
}

# Everyday Taiwanese words people type for the most used emoji, in addition to
# the CLDR keywords.
CHINESE_ALIASES = {
    "1f642": ["微笑"], "1f602": ["笑死", "笑到哭", "哈哈"], "1f923": ["笑翻", "笑到打滾"],
    "1f979": ["感動", "忍住眼淚"], "1f62d": ["大哭", "哭哭"], "1f44d": ["讚", "好棒", "按讚"],
    "2764-fe0f": ["愛心", "愛你"], "1f525": ["厲害", "超猛"], "2728": ["閃亮", "亮晶晶"],
    "1f680": ["衝", "出發"], "1f389": ["恭喜", "慶祝", "撒花"], "1f64f": ["拜託", "感謝", "謝謝"],
    "1f914": ["想想", "思考"], "1f440": ["偷看", "看看"], "1f4af": ["滿分", "一百分"],
    "1fae1": ["收到", "遵命"], "1f60a": ["開心"], "1f605": ["尷尬", "冒汗"], "1f621": ["生氣", "火大"],
    "1f917": ["抱抱"], "1f644": ["翻白眼"], "1f634": ["想睡"], "1f926": ["傻眼", "扶額"],
    "1f937": ["不知道", "聳肩"], "1f44c": ["沒問題"], "1f44f": ["拍手", "鼓掌"], "1f4aa": ["加油"],
    "1f436": ["狗狗"], "1f431": ["貓咪"], "1f37b": ["乾杯"], "1f382": ["生日快樂"],
    "1f622": ["難過"], "1f60d": ["喜歡"], "1f618": ["親親"], "1f970": ["愛你"], "1f60e": ["酷"],
    "1f631": ["嚇死"], "1f606": ["哈哈"], "1f601": ["嘻嘻"], "1f44b": ["掰掰", "嗨"],
    "2705": ["完成", "好了"], "274c": ["不行"],
}


# ---------------------------------------------------------------------------

class GenerationError(Exception):
    pass


@dataclass
class Source:
    cps: list[int]
    version: tuple[int, int]
    name: str
    group: str
    subgroup: str
    line_no: int


@dataclass
class Item:
    id: str
    value: str
    title: str
    englishName: str
    kind: str
    category: str
    keywords: list[str] = field(default_factory=list)
    isVariant: bool = False

    def as_json(self) -> OrderedDict:
        return OrderedDict([
            ("id", self.id), ("value", self.value), ("title", self.title),
            ("englishName", self.englishName), ("kind", self.kind),
            ("category", self.category), ("keywords", self.keywords),
            ("isVariant", self.isVariant),
        ])


def make_id(cps) -> str:
    return "-".join(f"{cp:04x}" for cp in cps)


def parse_version(text: str) -> tuple[int, int]:
    major, minor = text.split(".")
    return int(major), int(minor)


def has_tone(cps) -> bool:
    return any(cp in TONES for cp in cps)


def family_key(text: str) -> str:
    return "".join(ch for ch in text if ord(ch) != VS16 and ord(ch) not in TONES)


def cldr_key(text: str) -> str:
    # CLDR keys its annotations without emoji presentation selectors.
    return text.replace("\ufe0f", "")


LINE_RE = re.compile(r"^([0-9A-F ]+?)\s*;\s*([a-z-]+)\s*#\s*\S+\s+E(\d+\.\d+)\s+(.*)$")


def read_emoji_test(path: str) -> tuple[list[Source], set[str], str]:
    """Returns fully-qualified entries outside skipped groups, every id listed
    with any status, and the file's version line."""
    entries: list[Source] = []
    all_ids: set[str] = set()
    group = subgroup = None
    version = "?"
    with open(path, encoding="utf-8") as f:
        for no, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith("# Version:"):
                version = line.split(":", 1)[1].strip()
            elif line.startswith("# group:"):
                group = line.split(":", 1)[1].strip()
            elif line.startswith("# subgroup:"):
                subgroup = line.split(":", 1)[1].strip()
            elif line and not line.startswith("#"):
                m = LINE_RE.match(line)
                if not m:
                    raise GenerationError(f"{path}:{no}: unreadable line")
                cps = [int(x, 16) for x in m.group(1).split()]
                all_ids.add(make_id(cps))
                if m.group(2) != "fully-qualified" or group in SKIPPED_GROUPS:
                    continue
                if group not in CATEGORY_BY_GROUP:
                    raise GenerationError(f"{path}:{no}: unknown group {group!r}")
                entries.append(Source(cps, parse_version(m.group(3)), m.group(4), group, subgroup, no))
    if not entries:
        raise GenerationError(f"{path}: no emoji found")
    return entries, all_ids, version


def read_annotations(cldr_dir: str, locale: str) -> tuple[dict, dict]:
    """Names (type="tts") and keyword lists by emoji, plain annotations
    winning over derived ones."""
    names: dict[str, str] = {}
    keywords: dict[str, list[str]] = {}
    for sub in ("annotations", "annotationsDerived"):
        path = os.path.join(cldr_dir, sub, f"{locale}.xml")
        for node in ET.parse(path).getroot().iter("annotation"):
            cp = node.get("cp")
            text = (node.text or "").strip()
            if not cp or not text or text == "↑↑↑":
                continue
            if node.get("type") == "tts":
                names.setdefault(cp, text)
            else:
                keywords.setdefault(cp, [k.strip() for k in text.split("|") if k.strip()])
    return names, keywords


def read_cldr_version(cldr_dir: str) -> str:
    try:
        with open(os.path.join(cldr_dir, "dtd", "ldml.dtd"), encoding="utf-8") as f:
            m = re.search(r'cldrVersion CDATA #FIXED "([^"]+)"', f.read())
        return m.group(1) if m else "?"
    except OSError:
        return "?"


def squash(text: str) -> str:
    """A short name from an English phrase: accents dropped, lower case, only
    letters and digits kept ("Côte d’Ivoire" -> "cotedivoire")."""
    decomposed = unicodedata.normalize("NFKD", text)
    plain = "".join(ch for ch in decomposed if not unicodedata.combining(ch))
    return re.sub(r"[^a-z0-9]", "", plain.lower())


def app_normalize(text: str) -> str:
    """Close approximation of the app's keyword comparison form: case, accent
    and width folded, blanks and "_", "-", ":" removed."""
    folded = unicodedata.normalize("NFKD", text)
    folded = "".join(ch for ch in folded if not unicodedata.combining(ch)).casefold()
    return "".join(ch for ch in folded if not ch.isspace() and ch not in "_-:")


def derived_short_names(english: str) -> list[str]:
    out = [squash(english)]
    if ":" in english:
        out.append(squash(english.split(":", 1)[1]))  # "flag: Taiwan" -> "taiwan"
    words = english.split()
    if len(words) >= 2 and words[-1].lower() == "face" and ":" not in english:
        out.append(squash(" ".join(words[:-1])))     # "thinking face" -> "thinking"
    return [s for s in out if len(s) >= 2]


def short_form(alias: str) -> str:
    # Chat-style short names are stored without separators, the form the app
    # compares in anyway ("slight_smile" -> "slightsmile"); "+1" and "<3" stay.
    return alias.replace("_", "")


def add_unique(target: list[str], words, fold: bool = True) -> None:
    """Appends words not yet present; with fold, "Taiwan" and "taiwan" count
    as one (the app compares keywords case-insensitively anyway)."""
    seen = {t.casefold() for t in target} if fold else set(target)
    for w in words:
        w = w.strip()
        k = w.casefold() if fold else w
        if w and k not in seen:
            target.append(w)
            seen.add(k)


def order_mixed_after_plain(items: list[Item], mixed_plain: dict[str, Item]) -> list[Item]:
    """Moves each mixed-tone item behind the last same-tone form of its plain
    item, so that among equal search matches 🤝 and 🤝🏻 ... 🤝🏿 come before
    🫱🏻‍🫲🏼.  Relative order is kept otherwise."""
    trailing: dict[str, list[Item]] = {}
    for item in items:
        if item.id in mixed_plain:
            trailing.setdefault(family_key(mixed_plain[item.id].value), []).append(item)
    last_of_family: dict[str, str] = {}
    for item in items:
        if item.id not in mixed_plain:
            last_of_family[family_key(item.value)] = item.id
    out: list[Item] = []
    for item in items:
        if item.id in mixed_plain:
            continue
        out.append(item)
        key = family_key(item.value)
        if last_of_family.get(key) == item.id:
            out.extend(trailing.pop(key, []))
    if trailing:
        raise GenerationError(f"mixed-tone items lost their place: {sorted(trailing)}")
    return out


# ---------------------------------------------------------------------------

def build(args) -> tuple[list[Item], dict]:
    sources, listed_ids, data_version = read_emoji_test(args.emoji_test)
    max_version = parse_version(args.max_version)
    zh_names, zh_keywords = read_annotations(args.cldr, "zh_Hant")
    en_names, en_keywords = read_annotations(args.cldr, "en")

    symbol_tabs: dict[str, str] = {}
    for tab, row in SYMBOL_TAB_ROWS:
        for ident in row.split(" "):
            if not ident:
                continue
            if ident in symbol_tabs:
                raise GenerationError(f"symbol id {ident} listed twice")
            symbol_tabs[ident] = tab
    if len(symbol_tabs) != SYMBOL_TAB_COUNT:
        raise GenerationError(f"symbol tab table has {len(symbol_tabs)} ids, expected {SYMBOL_TAB_COUNT}")

    kept = [s for s in sources if s.version <= max_version]
    dropped_newer = len(sources) - len(kept)
    tone_names = {tone: (zh_names.get(chr(tone)), en_names.get(chr(tone))) for tone in TONES}

    items: list[Item] = []
    gaps_filled: list[str] = []
    used_gap_rows: set[str] = set()
    for src in kept:
        ident = make_id(src.cps)
        value = "".join(map(chr, src.cps))
        key = cldr_key(value)
        category = CATEGORY_BY_GROUP[src.group]
        kind = "emoji"
        if ident in symbol_tabs:
            category = SYMBOL_CATEGORY

        title = zh_names.get(key)
        english = en_names.get(key)
        zh_kw = list(zh_keywords.get(key, []))
        en_kw = list(en_keywords.get(key, []))
        if title is None or english is None:
            base_cps = [cp for cp in src.cps if cp not in TONES]
            tones = [cp for cp in src.cps if cp in TONES]
            gap = GAP_NAMES.get(make_id(base_cps))
            if gap is None:
                raise GenerationError(
                    f"no CLDR name for {ident} ({src.name}, E{src.version[0]}.{src.version[1]}); "
                    "add a row to GAP_NAMES or lower --max-version")
            used_gap_rows.add(make_id(base_cps))
            zh_base, zh_extra, en_extra = gap
            tone_zh = [tone_names[t][0] for t in tones]
            tone_en = [tone_names[t][1] for t in tones]
            if None in tone_zh or None in tone_en:
                raise GenerationError(f"CLDR lacks skin-tone names needed for {ident}")
            if title is None:
                title = zh_base + (": " + "、".join(tone_zh) if tones else "")
                zh_kw = [zh_base] + zh_extra + tone_zh
            if english is None:
                english = src.name  # emoji-test.txt carries the CLDR short name
                en_kw = [english.split(":")[0]] + en_extra + tone_en
            gaps_filled.append(ident)

        keywords: list[str] = []
        add_unique(keywords, [title, english], fold=False)
        add_unique(keywords, zh_kw)
        add_unique(keywords, en_kw)
        if src.group == "Flags" and ": " in title and ": " in english:
            # "旗子: 台灣" should be found by "台灣" as a word of its own.
            add_unique(keywords, [title.split(": ", 1)[1], english.split(": ", 1)[1]])
        items.append(Item(ident, value, title, english, kind, category, keywords, False))

    by_id = {item.id: item for item in items}
    unknown = sorted(set(SHORT_NAMES) - set(by_id)) + sorted(set(CHINESE_ALIASES) - set(by_id))
    if unknown:
        raise GenerationError(f"alias tables name unknown ids: {', '.join(unknown)}")

    # Skin-tone variants: every toned item.  Most have their toneless form as
    # a plain item.  Mixed-tone pairs (🫱🏻‍🫲🏼, 🧑🏻‍❤️‍💋‍🧑🏼 ...) do not: their
    # plain form is another code point (🤝, 💏), found by the English name
    # before the colon.  They are variants all the same, so browsing and
    # search treat them like the other tones of that plain item.
    plain_by_key = {family_key(i.value): i for i in items if not has_tone(map(ord, i.value))}
    plain_by_name = {i.englishName: i for i in items if not has_tone(map(ord, i.value))}
    mixed_plain: dict[str, Item] = {}
    for item in items:
        if not has_tone(map(ord, item.value)):
            continue
        item.isVariant = True
        if family_key(item.value) in plain_by_key:
            continue
        plain = plain_by_name.get(item.englishName.split(":", 1)[0])
        if plain is None:
            raise GenerationError(f"toned item {item.id} has neither a toneless form nor a plain item of its name")
        mixed_plain[item.id] = plain
    items = order_mixed_after_plain(items, mixed_plain)

    # Short names: curated ones, then derived from the English name.  A variant
    # gets its base's short names so typing "thumbsup" finds every tone.
    own_short: dict[str, list[str]] = {}
    for item in items:
        shorts: list[str] = []
        add_unique(shorts, CHINESE_ALIASES.get(item.id, []))
        add_unique(shorts, (short_form(a) for a in SHORT_NAMES.get(item.id, [])))
        if not has_tone(map(ord, item.value)):
            add_unique(shorts, derived_short_names(item.englishName))
        own_short[item.id] = shorts
    for item in items:
        if item.isVariant:
            base = mixed_plain.get(item.id) or plain_by_key[family_key(item.value)]
            add_unique(item.keywords, own_short[base.id])
        else:
            add_unique(item.keywords, own_short[item.id])

    info = {
        "data_version": data_version,
        "cldr_version": read_cldr_version(args.cldr),
        "max_version": args.max_version,
        "newest_in_data": max(s.version for s in sources),
        "dropped_newer": dropped_newer,
        "gaps_filled": gaps_filled,
        "unused_gap_rows": sorted(set(GAP_NAMES) - used_gap_rows),
        "mixed_plain": {ident: plain.id for ident, plain in mixed_plain.items()},
        "listed_ids": listed_ids,
        "symbol_tabs": symbol_tabs,
    }
    return items, info


# ---------------------------------------------------------------------------

def font_check(items: list[Item], font: str) -> str:
    """Every value must be drawn by the font as one real glyph.  hb-shape
    shapes whole sequences (ZWJ, tags, keycaps); without it, fc-query's
    character set covers single code points only."""
    if not os.path.exists(font):
        raise GenerationError(f"font {font} not found; install fonts-noto-color-emoji or pass --skip-font-check")
    if shutil.which("hb-shape"):
        with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".txt", delete=False) as f:
            f.write("".join(item.value + "\n" for item in items))
            text_file = f.name
        try:
            out = subprocess.run(
                ["hb-shape", "--no-positions", "--no-clusters", "--no-glyph-names",
                 font, f"--text-file={text_file}"],
                check=True, capture_output=True, text=True).stdout.splitlines()
        finally:
            os.unlink(text_file)
        if len(out) != len(items):
            raise GenerationError(f"hb-shape returned {len(out)} lines for {len(items)} items")
        bad = [item.id for item, glyphs in zip(items, out)
               if glyphs.strip() in ("[0]", "[]") or "|" in glyphs]
        if bad:
            raise GenerationError(f"font does not draw {len(bad)} items as one glyph: {' '.join(bad[:20])}")
        return f"hb-shape: all {len(items)} values shape to one glyph of {os.path.basename(font)}"
    if shutil.which("fc-query"):
        charset = subprocess.run(["fc-query", "--format=%{charset}", font], check=True,
                                 capture_output=True, text=True).stdout.split()
        covered: set[int] = set()
        for part in charset:
            lo, _, hi = part.partition("-")
            covered.update(range(int(lo, 16), int(hi or lo, 16) + 1))
        bad = [item.id for item in items
               if any(ord(ch) not in covered for ch in item.value if ord(ch) not in (0xFE0E, VS16))]
        if bad:
            raise GenerationError(f"font lacks code points of {len(bad)} items: {' '.join(bad[:20])}")
        return (f"fc-query charset: every code point of all {len(items)} items is in "
                f"{os.path.basename(font)} (sequences not shaped; install libharfbuzz-bin for that)")
    raise GenerationError("neither hb-shape nor fc-query found; pass --skip-font-check to skip")


def verify(items: list[Item], info: dict) -> list[str]:
    """Checks on the finished list; returns notes for the report."""
    problems: list[str] = []
    notes: list[str] = []
    ids = [i.id for i in items]
    dupes = [k for k, n in Counter(ids).items() if n > 1]
    if dupes:
        problems.append(f"duplicate ids: {dupes[:10]}")
    dupes = [k for k, n in Counter(i.value for i in items).items() if n > 1]
    if dupes:
        problems.append(f"duplicate values: {dupes[:10]}")

    id_re = re.compile(r"^[0-9a-f]{4,6}(-[0-9a-f]{4,6})*$")
    categories = set(CATEGORY_BY_GROUP.values())
    for item in items:
        where = f"item {item.id}"
        if not id_re.match(item.id) or make_id(map(ord, item.value)) != item.id:
            problems.append(f"{where}: id does not spell its value")
        if not item.title.strip() or not item.englishName.strip():
            problems.append(f"{where}: missing title or English name")
        if item.kind != "emoji":
            problems.append(f"{where}: kind {item.kind}")
        if item.category not in categories:
            problems.append(f"{where}: category {item.category}")
        if item.id in info["symbol_tabs"] and item.category != SYMBOL_CATEGORY:
            problems.append(f"{where}: symbol tab item outside {SYMBOL_CATEGORY}")
        if any(not k or k != k.strip() for k in item.keywords) or len(set(item.keywords)) != len(item.keywords):
            problems.append(f"{where}: empty, padded or repeated keyword")
        # The app de-duplicates keywords by comparison form, first one wins; the
        # exact-name bonuses need the title and English name to survive that.
        seen: dict[str, str] = {}
        for k in item.keywords:
            seen.setdefault(app_normalize(k) or unicodedata.normalize("NFC", k), k)
        names = (item.title, item.englishName)
        for name in names:
            # "DVD"/"dvd": either name surviving gives the same bonus.
            if seen.get(app_normalize(name)) not in names:
                problems.append(f"{where}: name {name!r} is shadowed among its keywords")

    # Skin-tone families: a variant exactly when the item carries a tone.  Its
    # toneless form is an item of its own, except for the mixed-tone pairs,
    # whose plain item is another code point; those carry two different tones.
    toneless = {family_key(i.value): i for i in items if not has_tone(map(ord, i.value))}
    position = {i.id: n for n, i in enumerate(items)}
    for item in items:
        should_be = has_tone(map(ord, item.value))
        if item.isVariant != should_be:
            problems.append(f"{item.id}: isVariant {item.isVariant}, expected {should_be}")
        if not item.isVariant or family_key(item.value) in toneless:
            continue
        plain_id = info["mixed_plain"].get(item.id)
        tones = {ord(ch) for ch in item.value if ord(ch) in TONES}
        if plain_id is None or len(tones) < 2:
            problems.append(f"{item.id}: variant without its toneless form")
        elif position[plain_id] > position[item.id]:
            problems.append(f"{item.id}: mixed-tone item before its plain item {plain_id}")
    by_id = {i.id: i for i in items}
    for ident, count in TONE_FAMILY_CHECKS.items():
        base = by_id.get(ident)
        variants = [i for i in items if i.isVariant and base and family_key(i.value) == family_key(base.value)]
        if base is None or base.isVariant or len(variants) != count:
            problems.append(f"{ident} should have {count} skin-tone variants, has {len(variants)}")

    # Identifiers the app refers to.
    missing = [i for i in FEATURED_IDS + OTHER_REFERENCED_IDS if i not in by_id]
    unavailable = []
    for ident in info["symbol_tabs"]:
        if ident in by_id:
            continue
        if ident in info["listed_ids"]:
            missing.append(ident)     # in the data, so its absence is a bug here
        else:
            unavailable.append(ident)  # newer than the emoji data on this machine
    if missing:
        problems.append(f"referenced ids missing: {' '.join(missing)}")
    if unavailable:
        notes.append(f"{len(unavailable)} referenced id(s) are newer than the emoji data and absent: {' '.join(unavailable)}")

    if problems:
        raise GenerationError("checks failed:\n  " + "\n  ".join(problems[:50]))
    return notes


def write_json(items: list[Item], path: str) -> None:
    lines = [json.dumps(i.as_json(), ensure_ascii=False, separators=(",", ":")) for i in items]
    text = "[\n" + ",\n".join(lines) + "\n]\n"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def check_written(path: str, expected: int) -> None:
    """Re-read the file the way the app's all-or-nothing reader does."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    keys = {"id", "value", "title", "englishName", "kind", "category", "keywords", "isVariant"}
    strings = keys - {"keywords", "isVariant"}
    if not isinstance(data, list) or len(data) != expected:
        raise GenerationError("written file is not the expected array")
    for obj in data:
        if not isinstance(obj, dict) or set(obj) != keys:
            raise GenerationError(f"object with wrong keys: {obj!r:.80}")
        if not all(isinstance(obj[k], str) for k in strings) \
                or not isinstance(obj["isVariant"], bool) \
                or not isinstance(obj["keywords"], list) \
                or not all(isinstance(k, str) for k in obj["keywords"]) \
                or obj["kind"] not in ("emoji", "kaomoji", "ascii", "symbol"):
            raise GenerationError(f"object with wrong types: {obj['id']!r}")


def report(items: list[Item], info: dict, font_note: str, notes: list[str], path: str) -> None:
    newest = info["newest_in_data"]
    print(f"wrote {len(items)} items to {os.path.relpath(path, ROOT)}")
    print(f"emoji data version {info['data_version']}, CLDR {info['cldr_version']}, newest in data E{newest[0]}.{newest[1]}, "
          f"cut-off E{info['max_version']} ({info['dropped_newer']} newer items left out)")
    print("font: " + font_note)
    print("per category (items / of them variants / symbol-tab items):")
    for cat in CATEGORY_BY_GROUP.values():
        in_cat = [i for i in items if i.category == cat]
        print(f"  {cat}\t{len(in_cat)}\t{sum(i.isVariant for i in in_cat)}\t{sum(i.id in info['symbol_tabs'] for i in in_cat)}")
    print(f"kinds: {dict(Counter(i.kind for i in items))}; variants: {sum(i.isVariant for i in items)}")
    print(f"names filled for {len(info['gaps_filled'])} items newer than the CLDR data: "
          + " ".join(info["gaps_filled"]))
    if info["unused_gap_rows"]:
        print("unused GAP_NAMES rows (CLDR now has them): " + " ".join(info["unused_gap_rows"]))
    plains = sorted(set(info["mixed_plain"].values()))
    print(f"{len(info['mixed_plain'])} mixed-tone variants have another code point as plain item "
          f"({' '.join(plains)}) and follow its tones")
    for note in notes:
        print(note)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--emoji-test", default=DEFAULT_EMOJI_TEST)
    parser.add_argument("--cldr", default=DEFAULT_CLDR, help="CLDR common/ folder")
    parser.add_argument("--font", default=DEFAULT_FONT)
    parser.add_argument("--max-version", default=DEFAULT_MAX_VERSION, help="newest Emoji version to include")
    parser.add_argument("--skip-font-check", action="store_true")
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    args = parser.parse_args(argv)
    try:
        items, info = build(args)
        notes = verify(items, info)
        font_note = "check skipped" if args.skip_font_check else font_check(items, args.font)
        write_json(items, args.output)
        check_written(args.output, len(items))
    except (GenerationError, OSError, ET.ParseError, subprocess.CalledProcessError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    report(items, info, font_note, notes, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())

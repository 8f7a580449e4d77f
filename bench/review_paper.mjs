// The benchmarks' paper: 3 passages and 60 analysed questions with commentary of a realistic size,
// printed as the body of POST /api/reviews/import.
const words = 'the quick students often read long passages carefully before they answer'.split(' ');
const text = (n) => Array.from({ length: n }, (_, i) => words[i % words.length]).join(' ');
const passages = [0, 1, 2].map((i) => ({
  id: i,
  label: 'Passage ' + (i + 1),
  content: text(450),
  meta: { vocabulary: [{ word: 'carefully', meanings: ['仔细地'] }], longSentences: [{ sentence: text(30), translation: '长句翻译' }] },
}));
const questions = Array.from({ length: 60 }, (_, i) => ({
  passageId: i % 3,
  type: 'reading',
  numberLabel: String(21 + i),
  ordinal: i + 1,
  stem: text(20),
  options: ['A', 'B', 'C', 'D'].map((l) => ({ label: l, text: text(6) })),
  answer: 'B',
  analyzedAt: '2026-03-07 09:00:00',
  sourceStart: 10,
  sourceEnd: 60,
  analysis: {
    answer: 'B',
    skill: '细节理解',
    reasoning: '依据原文第二段。'.repeat(8),
    distractors: ['A', 'C', 'D'].map((l) => ({ label: l, why: '与原文不符。'.repeat(3) })),
    optionGlosses: ['A', 'B', 'C', 'D'].map((l) => ({ label: l, text: text(6), pos: 'phr.', meaning: '释义', usage: '用法' })),
    vocabulary: [{ word: 'students', pos: 'n.', meanings: ['学生'], usage: '可数名词', context: text(8) }],
    teachingTips: ['先让学生定位原文。', '对比选项差异。'],
    longSentences: [{ sentence: text(25), analysis: '主从复合句', translation: '翻译' }],
  },
}));
process.stdout.write(JSON.stringify({ file: { format: 'velmora-review', version: 1, title: '基准讲评', passages, questions } }));

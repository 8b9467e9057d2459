// The preset covers of pages: gradients and solid colours.
export const PRESETS: Record<string, string> = {
  'gradient-1': 'linear-gradient(to bottom right,#6A85F1,#B98CF5)', 'gradient-2': 'linear-gradient(to bottom right,#FFB36B,#FF6F91)',
  'gradient-3': 'linear-gradient(to bottom right,#43CEA2,#185A9D)', 'gradient-4': 'linear-gradient(to bottom right,#FDC830,#F37335)',
  'gradient-5': 'linear-gradient(to bottom right,#8EC5FC,#E0C3FC)', 'gradient-6': 'linear-gradient(to bottom right,#0F2027,#2C5364)',
  'gradient-7': 'linear-gradient(to bottom right,#A8E063,#56AB2F)', 'gradient-8': 'linear-gradient(to bottom right,#EE9CA7,#FFDDE1)',
  'gradient-9': 'linear-gradient(to bottom right,#4E54C8,#8F94FB)', 'gradient-10': 'linear-gradient(to bottom right,#F7971E,#FFD200)',
  'gradient-11': 'linear-gradient(to bottom right,#134E5E,rgb(113,178,128))', 'gradient-12': 'linear-gradient(to bottom right,#C94B4B,#4B134F)',
  'solid-red': '#E16259', 'solid-orange': '#F2A65A', 'solid-yellow': '#F6D365', 'solid-green': '#4DAB9A',
  'solid-blue': '#529CCA', 'solid-purple': '#9A6DD7', 'solid-pink': '#E255A1', 'solid-gray': '#9B9A97',
};
